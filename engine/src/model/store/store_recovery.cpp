/*
 * Finds store entries again from directory and file names alone, when the index itself cannot be
 * used. The walk goes over the "gguf--" directories in name order and, in each, takes the GGUF
 * files directly inside before those in commit-named subdirectories. Both passes share one helper
 * and differ only in the key they hand it. Nothing on disk changes; the entries live in the
 * returned index.
 */
#include "model/store/store_recovery.h"

#include <algorithm>
#include <system_error>

#include "model/store/store_key.h"
#include "model/store_layout.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGgufDirPrefix = "gguf--";

// "gguf--owner--name" names the repository "owner/name": the store writes each "/" as "--".
std::string repository_of(std::string_view dir_name) {
  std::string repo;
  // Needs a name at least as long as the prefix, since substr throws otherwise; the caller has
  // filtered for that.
  std::string_view rest = dir_name.substr(kGgufDirPrefix.size());
  for (size_t at = rest.find("--"); at != std::string_view::npos; at = rest.find("--")) {
    repo += rest.substr(0, at);
    repo += '/';
    rest.remove_prefix(at + 2);
  }
  return repo + std::string(rest);
}

// Files found in one directory all get the same key, one entry each.
void add_gguf_files(const fs::path& models, const fs::path& dir, const std::string& key, StoreIndex& index) {
  // A directory that cannot be opened gives an empty walk, not an exception.
  std::error_code error;
  for (const auto& item : fs::directory_iterator(dir, error)) {
    std::error_code item_error;
    if (!item.is_regular_file(item_error) || item.path().extension() == ".part") continue;
    if (!is_gguf_file(item.path())) continue;
    index.entries.push_back(StoreEntry{.key = key,
                                       .file = item.path().lexically_relative(models).generic_string(),
                                       .size_bytes = item.file_size(item_error)});
  }
}

}  // namespace

StoreIndex rebuild_index_from_files(const fs::path& models) {
  StoreIndex index;
  std::error_code error;
  std::vector<fs::path> repos;
  for (const auto& item : fs::directory_iterator(models, error)) {
    std::error_code item_error;
    const std::string name = item.path().filename().string();
    // A bare "gguf--" would give an empty key. is_directory follows links, so linked directories
    // need their own test.
    if (name.starts_with(kGgufDirPrefix) && name.size() > kGgufDirPrefix.size() && item.is_directory(item_error) &&
        !item.is_symlink(item_error)) {
      repos.push_back(item.path());
    }
  }
  // Directory iteration has no set order; sorting keeps repositories in the same order from run to
  // run.
  std::sort(repos.begin(), repos.end());
  for (const auto& repo_dir : repos) {
    const std::string repo = repository_of(repo_dir.filename().string());
    add_gguf_files(models, repo_dir, repo, index);
    for (const auto& item : fs::directory_iterator(repo_dir, error)) {
      std::error_code item_error;
      const std::string name = item.path().filename().string();
      if (is_commit_id(name) && item.is_directory(item_error) && !item.is_symlink(item_error)) {
        add_gguf_files(models, item.path(), repo + "@" + name, index);
      }
    }
  }
  return index;
}

}  // namespace corvane::model
