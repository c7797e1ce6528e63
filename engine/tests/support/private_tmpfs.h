#pragma once
// A small tmpfs mounted over a directory for the life of the object, in a mount namespace of
// the calling thread's own: the processes it starts see the mount, the rest of the machine never
// does, and nothing is left mounted if the test dies. `problem()` says why it could not be made
// (no right to a mount namespace or to mount here); tests skip then.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::testing {

class ScopedPrivateTmpfs {
 public:
  ScopedPrivateTmpfs(std::filesystem::path dir, std::uintmax_t bytes);
  // Unmounts, and puts the thread back in the mount namespace it had.
  ~ScopedPrivateTmpfs();
  ScopedPrivateTmpfs(const ScopedPrivateTmpfs&) = delete;
  ScopedPrivateTmpfs& operator=(const ScopedPrivateTmpfs&) = delete;

  const std::optional<std::string>& problem() const { return problem_; }

 private:
  void leave_namespace();

  std::filesystem::path dir_;
  int original_namespace_ = -1;
  bool mounted_ = false;
  std::optional<std::string> problem_;
};

// Writes `file` until the file system holding it takes no more bytes; how many it took.
std::uintmax_t fill_file_system(const std::filesystem::path& file);

}  // namespace corvane::testing
