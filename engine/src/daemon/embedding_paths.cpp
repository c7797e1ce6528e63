/*
 * Picks the embedding cache directory and the profile file from environment variables and home
 * folders, the first usable source winning.
 */
#include "daemon/embedding_paths.h"

#include "config/data_dirs.h"
#include "core/seams.h"

namespace corvane::daemon {

std::filesystem::path default_embed_cache_dir() {
  if (auto dir = env_setting(kEmbedCacheVariable)) return *dir;
  if (auto xdg = env_setting("XDG_CACHE_HOME")) return std::filesystem::path(*xdg) / "corvane" / "embeddings";
  if (auto home = config::user_home_dir()) return *home / ".cache" / "corvane" / "embeddings";
  // Reached only when no user home is known; this path has no "corvane" part.
  return config::resolve_home_dir() / "cache" / "embeddings";
}

std::filesystem::path embedding_profile_path() {
  return config::resolve_data_dir("CORVANE_CONFIG_DIR", "config") / "embeddings.json";
}

}  // namespace corvane::daemon
