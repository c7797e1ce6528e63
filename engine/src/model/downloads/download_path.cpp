/*
 * Joins a store directory and a file name below the models directory, after splitting the text at
 * "/" and refusing parts that could lead elsewhere, without touching the disk.
 */
#include "model/downloads/download_path.h"

#include <fmt/format.h>

namespace corvane::model {
namespace {

bool is_plain_component(std::string_view part) {
  return !part.empty() && part != "." && part != ".." && part.find('\0') == std::string_view::npos;
}

// Empty parts are seen too: "a//b" fails at its second part, and "a/" at the empty one after the
// slash.
bool all_plain_components(std::string_view relative) {
  size_t start = 0;
  while (true) {
    const size_t slash = relative.find('/', start);
    const std::string_view part =
        relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_plain_component(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

tl::expected<std::filesystem::path, std::string> confined_download_path(const std::filesystem::path& models_dir,
                                                                        std::string_view store_dir,
                                                                        std::string_view file_name) {
  const std::string relative =
      store_dir.empty() ? std::string(file_name) : fmt::format("{}/{}", store_dir, file_name);
  const bool confined = (store_dir.empty() || all_plain_components(store_dir)) && is_plain_component(file_name) &&
                        file_name.find('/') == std::string_view::npos;
  if (!confined) {
    return tl::unexpected(fmt::format(
        "refusing to download '{}': the path must stay inside the models directory (each part a plain name, not "
        "empty, '.' or '..')",
        relative));
  }
  std::filesystem::path path = models_dir;
  // Appending an absolute path would replace `models_dir` altogether; the check above has already
  // refused a leading "/".
  if (!store_dir.empty()) path /= std::string(store_dir);
  // The name is one component here, so the parent of the result is the store directory.
  return path / std::string(file_name);
}

}  // namespace corvane::model
