#pragma once
// Small operations the agent driver calls inside a turn: which actions change files, what an
// action acts on, fingerprints of written content for repeat detection, renaming a create
// into an update, and facts about the paths a run has written. Each is a pure function (one
// also asks the file system whether a path exists); none fails.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/run_state.h"
#include "core/json_fwd.h"

namespace corvane::agent {

// The 30 extensions of program source, compared in lower case.
inline constexpr std::array<std::string_view, 30> SOURCE_EXTENSIONS = {
    "py",  "js",  "mjs", "cjs",   "ts",     "jsx",  "tsx",   "go",  "rs", "java", "kt",  "rb", "php", "swift", "c",
    "cc",  "cpp", "h",   "hpp",   "cs",     "vue",  "svelte", "dart", "scala", "lua", "html", "css", "sql", "sh",
    "graphql",
};

// Exactly "edit", "edit_file", "write_file" or "delete_file", or a name beginning with
// "file.create", "file.edit", "file.delete", "file.copy", "file.move", "dir.create" or
// "dir.delete". Case-sensitive.
bool is_file_mutating_action(std::string_view action);
// Whether a successful `action` adds its target to the run's created-files list (and, in build
// mode, prompts the progress note): the built-in tool table's exact names, never a deletion.
bool joins_created_files(std::string_view action);

// "cmd" for "shell", "path" for any other action, when the parameters are an object and the
// member is a non-empty string; otherwise empty text.
std::string action_target_text(std::string_view action, const json::Value& params);

// SipHash-1-3 with both keys zero over the text's UTF-8 bytes followed by one byte 0xFF.
std::uint64_t text_fingerprint(std::string_view text);

// False for an empty name; otherwise whether the map holds the name with the fingerprint of
// the text.
bool fingerprint_unchanged(const FingerprintMap& fingerprints, std::string_view name, std::string_view text);

// "file.update" for "write_file" or a name beginning with "file.create" whose non-empty path
// the run already wrote or that exists under the workspace; otherwise the name unchanged.
std::string classify_write_action(const std::filesystem::path& workspace, std::span<const std::string> written_paths,
                                  std::string_view action, std::string_view path);

// The part before the first "/" of the first written path (leading "./" removed) that has a
// non-empty one: the project directory the run is building in; none when no path qualifies.
std::optional<std::string> first_top_level_dir(std::span<const std::string> written_paths);

// Whether some path, lower-cased, ends in "." and one of SOURCE_EXTENSIONS.
bool has_source_file(std::span<const std::string> written_paths);

}  // namespace corvane::agent
