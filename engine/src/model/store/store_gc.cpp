#include "model/store/store_gc.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/status_line.h"
#include "model/store_layout.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "corvane_engine::model";

// The file as plain names below the models directory: none when it is absolute or holds a
// component that could climb out.
std::optional<std::vector<fs::path>> plain_components(std::string_view file) {
  fs::path relative(file);
  if (relative.empty() || relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) {
    return std::nullopt;
  }
  std::vector<fs::path> parts;
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

enum class Step { Present, Missing, Link };

Step inspect(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Step::Missing;
  return S_ISLNK(info.st_mode) ? Step::Link : Step::Present;
}

// The path of the components below the models directory, when every step that exists is a
// real directory or file, so that nothing reached through it leads outside the store; none
// when a step is a symbolic link (the last one included).
std::optional<fs::path> path_without_links(const std::vector<fs::path>& parts) {
  fs::path path = models_dir();
  bool walking = true;
  for (const auto& part : parts) {
    path /= part;
    if (!walking) continue;
    Step step = inspect(path);
    if (step == Step::Link) return std::nullopt;
    walking = step == Step::Present;
  }
  return path;
}

// True when `file` lies inside the directory whose components are `directory`.
bool lies_in(std::string_view file, const std::vector<fs::path>& directory) {
  auto parts = plain_components(file);
  return parts && parts->size() > directory.size() && std::equal(directory.begin(), directory.end(), parts->begin());
}

}  // namespace

bool add_store_entry_ref(StoreIndex& index, std::string_view name, std::string_view reference) {
  auto key = resolve_store_key(index, name);
  if (!key) return false;
  auto entry = std::find_if(index.entries.begin(), index.entries.end(), [&](const auto& e) { return e.key == *key; });
  if (entry == index.entries.end()) return false;
  if (std::find(entry->refs.begin(), entry->refs.end(), reference) != entry->refs.end()) return false;
  entry->refs.emplace_back(reference);
  return true;
}

std::optional<fs::path> model_files_to_remove(const StoreEntry& entry, const StoreIndex& remaining) {
  auto parts = plain_components(entry.file);
  if (!parts) return std::nullopt;
  auto path = path_without_links(*parts);
  if (!path) return std::nullopt;
  if (parts->size() == 1) return path;
  // A repository directory may hold the files of other entries (other quantisations).
  const std::vector<fs::path> directory(parts->begin(), parts->end() - 1);
  bool shared = std::any_of(remaining.entries.begin(), remaining.entries.end(), [&](const StoreEntry& other) {
    return &other != &entry && other.key != entry.key && lies_in(other.file, directory);
  });
  return shared ? *path : path->parent_path();
}

std::optional<fs::path> store_file_path(std::string_view file) {
  auto parts = plain_components(file);
  return parts ? path_without_links(*parts) : std::nullopt;
}

std::uint64_t stored_size_bytes(std::string_view file) {
  auto parts = plain_components(file);
  auto path = parts ? path_without_links(*parts) : std::nullopt;
  if (!path) {
    log_warn(kLogTarget, fmt::format("model file '{}' lies outside the models directory; its size counts as 0", file));
    return 0;
  }
  std::error_code error;
  if (parts->size() == 1) {
    auto size = fs::file_size(*path, error);
    return error ? 0 : size;
  }
  std::uint64_t total = 0;
  for (fs::recursive_directory_iterator it(path->parent_path(), fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    if (!it->is_regular_file(unreadable) || it->is_symlink(unreadable)) continue;
    auto size = it->file_size(unreadable);
    if (!unreadable) total += size;
  }
  return total;
}

void remove_model_files(const StoreEntry& entry, const StoreIndex& remaining) {
  auto target = model_files_to_remove(entry, remaining);
  if (!target) return;
  std::error_code ignored;
  fs::remove_all(*target, ignored);
}

}  // namespace corvane::model
