/*
 * Creates files in states that a secret-file check should refuse, paired with the refusal text a
 * test expects. `planted_kinds` lists the kinds and `plant` picks its action by comparing
 * `kind.name`, so the names in both must match.
 */
#include "support/planted_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace corvane::testing {

std::vector<PlantedKind> planted_kinds() {
  std::vector<PlantedKind> kinds = {
      {"link", "it is a symbolic link"},
      {"fifo", "it is not a regular file"},
      {"mode 0644", "its mode 0644 lets group or others in (0600 expected)"},
      {"mode 0640", "its mode 0640 lets group or others in (0600 expected)"},
  };
  // Giving a file to another user needs root, hence also the fixed "uid 0" in the text.
  if (::geteuid() == 0) kinds.push_back({"other owner", "it is owned by uid 4242, not by the engine's user (uid 0)"});
  return kinds;
}

bool plant(const PlantedKind& kind, const std::filesystem::path& path, const std::string& content,
           const std::filesystem::path& outside) {
  std::filesystem::create_directories(path.parent_path());
  // Clears an earlier plant: `mkfifo` and the symlink would fail on an existing path, and a write
  // would follow an old link.
  std::filesystem::remove_all(path);
  if (kind.name == "link") {
    std::filesystem::path target = outside / ("planted-" + path.filename().string());
    write_text(target, content);
    std::filesystem::permissions(target, std::filesystem::perms(0644));
    std::error_code error;
    std::filesystem::create_symlink(target, path, error);
    return !error;
  }
  if (kind.name == "fifo") return ::mkfifo(path.c_str(), 0600) == 0;
  write_text(path, content);
  if (kind.name == "mode 0644") return ::chmod(path.c_str(), 0644) == 0;
  if (kind.name == "mode 0640") return ::chmod(path.c_str(), 0640) == 0;
  // Mode 0600 leaves the owner as the only ground for refusal.
  if (kind.name == "other owner") return ::chmod(path.c_str(), 0600) == 0 && ::chown(path.c_str(), 4242, 4242) == 0;
  return false;
}

}  // namespace corvane::testing
