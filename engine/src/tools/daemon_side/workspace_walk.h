#pragma once
// The walk of a working directory that the glob, grep and rank tools share: regular files in
// name order, depth first, links never followed, fifteen build and tool folders never
// entered, and a budget of files shared by the whole walk. Also how those tools show a path.
// A walk runs on the calling thread and keeps its state to itself.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::tools::daemon_side {

// What each tool call may visit at most.
inline constexpr std::uint64_t kWalkFileBudget = 50'000;

// One regular file met by the walk. The views live only for the visitor's call.
struct WalkedFile {
  std::string_view path;  // the directory's path joined with the names down to the file
  std::string_view name;  // the file's raw name, the tail of `path` (NUL-terminated)
  int directory_fd = -1;  // the open folder holding it, for *at() calls relative to it
};

using FileVisitor = std::function<void(const WalkedFile&)>;

// Visits every regular file under `directory`: entries in `sort_dir_entries` order, a
// subfolder's content at the subfolder's place. Links are neither reported nor followed;
// sockets, pipes and devices are passed over; folders named ".git", "dist", "venv", "build",
// ".next", ".venv", ".idea", "target", ".cache", "vendor", ".turbo", ".vscode", "coverage",
// "__pycache__" or "node_modules" are never opened (a regular file of such a name is visited).
// Each regular file takes one from `budget` before its visit; at 0 the whole walk ends.
// Folders that cannot be listed and entries whose type cannot be read contribute nothing;
// nothing is reported. The visitor may set `budget` to 0 to end the walk early.
void walk_files(const std::string& directory, const FileVisitor& visitor, std::uint64_t& budget);

// Whether the walk passes over a folder of this name.
bool is_skipped_dir_name(std::string_view name);

// How the tools show a file: its path with the working directory removed from its front
// (compared component by component; the whole path when it lies elsewhere), bytes that are
// not UTF-8 replaced by U+FFFD, and every backslash made "/".
std::string workspace_relative_path(std::string_view working_directory, std::string_view path);
// The same shown path appended to `out` (no allocation of its own for a plain path).
void append_workspace_relative_path(std::string& out, std::string_view working_directory, std::string_view path);
// Whether a raw file name is shown as it is: ASCII without a backslash.
bool is_plain_ascii_path(std::string_view text);

}  // namespace corvane::tools::daemon_side
