#pragma once
// A fresh directory under the system temporary directory, removed with everything in it when
// the object goes away; and a scope that runs the process from another current directory.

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

// Makes `to` the process's current directory and restores the previous one when it goes away
// (a daemon binds its spawner's working directory). The directory is process-wide: only for
// tests that do not run their cases in parallel threads.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::filesystem::path& to) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~ScopedCurrentDir() { std::filesystem::current_path(previous_); }
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::filesystem::path previous_;
};

// Writes `content` to `path`, creating parent directories.
void write_text(const std::filesystem::path& path, const std::string& content);
std::string read_text(const std::filesystem::path& path);

}  // namespace corvane::testing
