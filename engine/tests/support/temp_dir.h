#pragma once
// A fresh directory under the system temporary directory, removed with everything in it when
// the object goes away.

#include <filesystem>
#include <string>

namespace corvane::testing {

class TempDir {
 public:
  TempDir();
  // A fresh directory inside `parent` instead (for a place outside the system temporary
  // directory, which a sandbox replaces with a private one).
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path`, creating parent directories.
void write_text(const std::filesystem::path& path, const std::string& content);
std::string read_text(const std::filesystem::path& path);

}  // namespace corvane::testing
