#pragma once
// Where the embedding models and the embedding profile live on disk. Both runners of the
// embedding models read them: the model daemon (whose enclosure opens the cache directory and
// the profile file to it) and the in-process runner of `embeddings/`, so the paths sit here,
// below both. Pure functions of the environment; safe from any thread.

#include <filesystem>
#include <string_view>

namespace corvane::daemon {

// The runner's own cache-directory variable: set to a non-empty path, it is where the runner
// keeps its folders whenever its caller names no directory.
inline constexpr std::string_view kEmbedCacheVariable = "CORVANE_EMBED_CACHE_DIR";

// Where the runner keeps its folders when its caller names no directory:
// `CORVANE_EMBED_CACHE_DIR` when set and not empty, else "corvane/embeddings" under the
// user's cache directory (XDG_CACHE_HOME, else ".cache" in the home directory).
std::filesystem::path default_embed_cache_dir();

// `embeddings.json` in the configuration directory (CORVANE_CONFIG_DIR, else "config"): the
// embedding profile that chooses the large or the small text model.
std::filesystem::path embedding_profile_path();

}  // namespace corvane::daemon
