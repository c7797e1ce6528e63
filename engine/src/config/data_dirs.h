#pragma once
// Where the engine keeps its files: the engine home and 28 per-kind data directories, each
// taken from its environment variable, else the published storage-path overlay, else a fixed
// default under the home. A variable's leading "~/" is the user's home, as in a shell; a
// variable that names a file where a folder is needed is refused with a warning and the next
// source is used; a relative one is kept and said once with the folder it stands for. Nothing
// is cached: every call reads the environment and the overlay afresh. Safe from any thread
// (the overlay sits behind a read-write lock).

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/safe_open.h"

namespace corvane::config {

struct DataKind {
  std::string_view name;      // subdirectory and overlay key
  std::string_view env_var;   // CORVANE_<KIND>_DIR (CORVANE_LOG_DIR for logs)
};

// The 28 kinds in their fixed order; the tenth, memory, defaults to the home itself.
const std::array<DataKind, 28>& data_kinds();

// The user's home: HOME when non-empty, else the password entry's directory, else none.
std::optional<std::filesystem::path> user_home_dir();

std::optional<std::string> lookup_published_storage_path(std::string_view key);
std::filesystem::path resolve_home_dir();
// Why `CORVANE_HOME` cannot be the engine home, for a command that keeps files to refuse to
// start on (rather than mix two homes or fail file by file): it names something that is not a
// folder, lies below one, or is longer than a path may be. None when unset, blank or usable.
std::optional<std::string> home_setting_refusal();
std::filesystem::path resolve_data_dir(std::string_view env_var, std::string_view kind);
std::filesystem::path resolve_memory_dir();
// Shorthand for resolve_data_dir with the kind's own variable; `kind` must be in the table.
std::filesystem::path data_dir(std::string_view kind);
std::vector<std::filesystem::path> list_data_dirs();
std::filesystem::path skills_dir_for(const std::filesystem::path& base);

// The engine's own directories that a sandbox hides from what runs inside it: the engine home
// (the account session, the vault, the account key's files) and every data directory wherever
// it lives (threads, journal, memory, MCP tokens, the catalogue with the vault key, the runtime
// directory with the daemon's socket, which a path socket would reach despite a private
// network). Only directories that exist, as absolute paths with links resolved; one that lies
// inside another listed one is left out. The shell sandbox and the daemon's enclosure both
// hide exactly these.
std::vector<std::string> engine_secret_dirs();

// "config-cache.json" in the engine home (never in a per-kind directory): the published
// configuration's cache, written by its resolver and deleted at sign-out.
std::filesystem::path config_cache_path();

// Replaces the whole overlay; an absent or empty map removes it. Values that are relative
// or hold ".." components are ignored with a warning status line, so a published
// configuration cannot point engine files at a path that depends on the working directory
// or climbs out of the place it names.
void install_published_storage_paths(const std::optional<std::map<std::string, std::string>>& paths);

// Creates the directory and its parents; "create {path}: {system text}" on failure.
Result<std::filesystem::path> ensure_dir(std::filesystem::path path);

// A folder the engine keeps its own state in (a data directory, or a folder below one: the
// journal, the engine log, each configuration's state), made when missing and opened so that
// what is written there lands there: a symbolic link at the folder or at any folder between
// the engine home and it is refused, "refusing {folder}: it is a symbolic link" (anything else
// that is not a folder: "refusing {folder}: it is not a directory"), and no folder is made
// through one. The home itself may be a link (the user's own), and a folder a variable puts
// outside the home is judged at its last component. With `refuse_writable_by_others`, a
// folder others may write to is refused too. Every writer of a state folder goes through it.
Result<platform::UniqueFd> open_state_dir(const std::filesystem::path& path, bool refuse_writable_by_others = false);

// Test seam: until destroyed, the password-database lookup behind `user_home_dir` answers
// `directory` (none: the current user has no entry). Process-wide, like the other seams.
class ScopedPasswordHome {
 public:
  explicit ScopedPasswordHome(std::optional<std::string> directory);
  ~ScopedPasswordHome();
  ScopedPasswordHome(const ScopedPasswordHome&) = delete;
  ScopedPasswordHome& operator=(const ScopedPasswordHome&) = delete;

 private:
  std::optional<std::optional<std::string>> previous_;
};

}  // namespace corvane::config
