#include "tools/daemon_side/workspace_walk.h"

#include <array>
#include <optional>
#include <vector>

#include "core/utf8_repair.h"
#include "tools/dir_entries.h"

namespace corvane::tools::daemon_side {
namespace {

constexpr std::array<std::string_view, 15> kSkippedDirNames = {
    ".git",   "dist",   "venv",   "build",  ".next",    ".venv",       ".idea",        "target",
    ".cache", "vendor", ".turbo", ".vscode", "coverage", "__pycache__", "node_modules",
};

// `path` holds the listing's own path; it is extended for each entry and restored after it.
void walk_listing(DirectoryListing& listing, std::string& path, const FileVisitor& visitor, std::uint64_t& budget) {
  std::vector<DirEntry> entries = collect_dir_entries(listing);
  sort_dir_entries(entries);
  const size_t base_length = path.size();
  for (const DirEntry& entry : entries) {
    if (budget == 0) return;
    const auto type = entry_type(listing, entry);
    if (!type) continue;
    if (*type == EntryType::Regular) {
      --budget;
      if (!path.ends_with('/')) path += '/';
      const size_t name_at = path.size();
      path += entry.name;
      visitor(WalkedFile{path, std::string_view(path).substr(name_at), listing.fd()});
      path.resize(base_length);
    } else if (*type == EntryType::Directory) {
      // The skipped names are ASCII; a name that is not UTF-8 never equals one, so its raw
      // bytes can be compared without decoding.
      if (is_skipped_dir_name(entry.name)) continue;
      auto child = DirectoryListing::open_child(listing, entry.name);
      if (!child) continue;
      if (!path.ends_with('/')) path += '/';
      path += entry.name;
      walk_listing(*child, path, visitor, budget);
      path.resize(base_length);
    }
  }
}

// The path after `base` when `base` is its leading components, else none.
std::optional<std::string_view> strip_components(std::string_view path, std::string_view base) {
  auto next_component = [](std::string_view text, size_t& at) {
    while (true) {
      while (at < text.size() && text[at] == '/') ++at;
      const size_t start = at;
      while (at < text.size() && text[at] != '/') ++at;
      std::string_view name = text.substr(start, at - start);
      // A "." inside a path names nothing; one at the very start is kept, as it is written.
      if (name == "." && start > 0) continue;
      return name;
    }
  };
  if (path.starts_with('/') != base.starts_with('/')) return std::nullopt;
  size_t path_at = 0;
  size_t base_at = 0;
  while (true) {
    const std::string_view want = next_component(base, base_at);
    if (want.empty()) break;
    if (next_component(path, path_at) != want) return std::nullopt;
  }
  while (path_at < path.size() && path[path_at] == '/') ++path_at;
  return path.substr(path_at);
}

}  // namespace

bool is_plain_ascii_path(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80 || c == '\\') return false;
  }
  return true;
}

bool is_skipped_dir_name(std::string_view name) {
  for (std::string_view skipped : kSkippedDirNames) {
    if (name == skipped) return true;
  }
  return false;
}

void walk_files(const std::string& directory, const FileVisitor& visitor, std::uint64_t& budget) {
  auto listing = DirectoryListing::open(directory);
  if (!listing) return;
  std::string path = directory;
  walk_listing(*listing, path, visitor, budget);
}

void append_workspace_relative_path(std::string& out, std::string_view working_directory, std::string_view path) {
  std::string_view shown = path;
  // Paths from the walk of the working directory start with its text exactly.
  if (path.starts_with(working_directory) &&
      (path.size() == working_directory.size() || working_directory.ends_with('/') ||
       path[working_directory.size()] == '/')) {
    shown = path.substr(working_directory.size());
    while (shown.starts_with('/')) shown.remove_prefix(1);
  } else if (auto rest = strip_components(path, working_directory)) {
    shown = *rest;
  }
  if (is_plain_ascii_path(shown)) {
    out += shown;
    return;
  }
  const size_t start = out.size();
  out += to_utf8_lossy(shown);
  for (size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\\') out[i] = '/';
  }
}

std::string workspace_relative_path(std::string_view working_directory, std::string_view path) {
  std::string text;
  append_workspace_relative_path(text, working_directory, path);
  return text;
}

}  // namespace corvane::tools::daemon_side
