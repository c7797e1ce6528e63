#pragma once
// A throwaway workspace for file-tool tests: a temporary folder (removed with everything in it)
// and helpers to fill it with nested files, links to files and folders inside and outside it,
// names that are not UTF-8, chosen modification times and sparse files.

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace corvane::testing {

class TempWorkspace {
 public:
  TempWorkspace();

  // The workspace root, and a second folder beside it that stands for "outside".
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& outside() const { return outside_; }
  std::string path(const std::string& relative = "") const;

  // Writes a file below the root, creating its folders; returns its full path.
  std::filesystem::path file(const std::string& relative, const std::string& content = "");
  std::filesystem::path dir(const std::string& relative);
  // A symbolic link at `relative` (below the root) whose target is `target` exactly as given.
  std::filesystem::path link(const std::string& relative, const std::filesystem::path& target);
  // Sets a file's modification time (and access time) with utimensat, links not followed.
  void set_mtime(const std::string& relative, std::int64_t seconds, std::uint32_t nanoseconds = 0);
  // A file of `size` bytes that begins with `head` and holds no data blocks after it (a hole),
  // for size limits.
  std::filesystem::path sparse_file(const std::string& relative, std::uint64_t size, const std::string& head = "");
  // The raw-byte name "bad-\xff\xfe.txt", not UTF-8, in folder `relative_dir`.
  std::filesystem::path non_utf8_file(const std::string& relative_dir, const std::string& content);

 private:
  TempDir base_;
  std::filesystem::path root_;
  std::filesystem::path outside_;
};

}  // namespace corvane::testing
