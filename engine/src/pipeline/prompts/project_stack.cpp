/*
 * Walks a workspace into a flat list of relative paths and derives the stack text from that list
 * alone, without opening the files found. Both entry points share one recursive walk, which
 * appends to the caller's vector and uses its size as the stop signal at every level. Detection
 * then sorts the paths, tests them against a fixed marker table and prints labels and paths.
 */
#include "pipeline/prompts/project_stack.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "tools/dir_entries.h"

namespace corvane::pipeline {
namespace {

// The dotted names are already caught by the leading-dot test in `skipped_dir`; the others are
// skipped only because they are listed here.
constexpr std::array<std::string_view, 10> kSkippedDirs = {
    ".git", "venv", "dist", ".venv", "build", ".next", "target", ".corvane", "__pycache__", "node_modules"};

struct StackMarkers {
  std::string_view label;
  std::vector<std::string_view> files;
  std::vector<std::string_view> extensions;
};

// The order of this table is the order of the labels in the text, whatever order the files were
// found in.
const std::array<StackMarkers, 4>& stack_markers() {
  static const std::array<StackMarkers, 4> markers = {{
      {"Python", {"requirements.txt", "pyproject.toml", "Pipfile"}, {".py"}},
      {"Node/JavaScript", {"package.json"}, {".ts", ".tsx", ".jsx", ".js"}},
      {"Rust", {"Cargo.toml"}, {".rs"}},
      {"Go", {"go.mod"}, {".go"}},
  }};
  return markers;
}

bool skipped_dir(std::string_view name) {
  return name.starts_with('.') || std::find(kSkippedDirs.begin(), kSkippedDirs.end(), name) != kSkippedDirs.end();
}

// Follows links: a link to a directory is one; anything that cannot be read is not.
bool is_directory_entry(const std::string& path, tools::EntryType type) {
  // Only entries of another type, such as links, cost a file system query; a dangling link gives
  // false and is therefore listed as a file.
  if (type == tools::EntryType::Directory) return true;
  if (type == tools::EntryType::Regular || type == tools::EntryType::Other) return false;
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

std::string shown_path(std::string_view relative) {
  std::string text = to_utf8_lossy(relative);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// A marker file must be a whole path component: for "web/package.json" the character at 16 - 12 -
// 1 = 3 is "/", so it matches, while "my-package.json" does not.
bool marker_applies(const StackMarkers& markers, std::string_view path) {
  for (std::string_view file : markers.files) {
    if (path == file) return true;
    if (path.size() > file.size() && path.ends_with(file) && path[path.size() - file.size() - 1] == '/') return true;
  }
  return std::any_of(markers.extensions.begin(), markers.extensions.end(),
                     [&](std::string_view extension) { return path.ends_with(extension); });
}

void collect(const std::string& dir, const std::string& relative_dir, std::size_t depth,
             std::vector<std::string>& files, std::size_t limit) {
  // The root is depth 0, so "a/b/c/d/x.py" is listed and "a/b/c/d/e/x.py" is not.
  if (depth > kProjectWalkDepth || files.size() >= limit) return;
  auto listing = tools::DirectoryListing::open(dir);
  if (!listing) return;
  std::vector<tools::DirEntry> entries = tools::collect_dir_entries(*listing);
  listing.reset();  // one descriptor per level at most while the walk descends
  // Sorting before descending decides which files are kept when the limit cuts the walk short.
  tools::sort_dir_entries(entries);
  for (const auto& entry : entries) {
    if (files.size() >= limit) return;
    const std::string path = dir + "/" + entry.name;
    if (is_directory_entry(path, entry.type)) {
      if (!skipped_dir(entry.name)) collect(path, relative_dir + entry.name + "/", depth + 1, files, limit);
    } else {
      files.push_back(shown_path(relative_dir + entry.name));
    }
  }
}

}  // namespace

void collect_project_files(const std::string& root, const std::string& dir, std::size_t depth,
                           std::vector<std::string>& files, std::size_t limit) {
  std::string relative;
  const std::filesystem::path relative_path = std::filesystem::path(dir).lexically_relative(root);
  // "." means `dir` is the root itself; an empty result means no relative path exists, and names
  // then start at `dir`.
  if (!relative_path.empty() && relative_path != ".") relative = relative_path.generic_string() + "/";
  collect(dir, relative, depth, files, limit);
}

std::string detect_project_stack(const std::string& root, std::size_t limit) {
  std::vector<std::string> files;
  // At least one file is sought even for limit 0; the resize below then drops it, and the text
  // ends up empty.
  collect(root, std::string(), 0, files, std::max<std::size_t>(limit, 1));
  if (files.empty()) return {};
  // Walk order is not byte order: directory "a" is walked before "a.txt", yet "a.txt" sorts before
  // "a/x".
  std::sort(files.begin(), files.end());
  if (files.size() > limit) files.resize(limit);

  std::vector<std::string_view> labels;
  for (const auto& markers : stack_markers()) {
    if (std::any_of(files.begin(), files.end(), [&](const std::string& path) { return marker_applies(markers, path); })) {
      labels.push_back(markers.label);
    }
  }
  std::string text;
  if (!labels.empty()) {
    text = fmt::format(
        "Detected project stack: {} — CONTINUE this existing project; do NOT switch language or framework.\n",
        fmt::join(labels, ", "));
  }
  for (const auto& path : files) text += fmt::format("  {}\n", path);
  return std::string(trim_end_unicode(text));
}

}  // namespace corvane::pipeline
