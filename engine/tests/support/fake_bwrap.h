#pragma once
// A recording stand-in for bubblewrap: a "bwrap" program in a folder of its own that logs its
// argument vector, then runs the wrapped command (after "--chdir" and the mount options) with
// no sandbox at all. Put `dir()` first on PATH to have the engine's sandbox builders exercised
// without a kernel sandbox. Each call's vector is kept in order of the calls.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvane::testing {

class FakeBwrap {
 public:
  FakeBwrap();

  // The folder holding the fake "bwrap".
  const std::filesystem::path& dir() const { return dir_; }
  // "{dir}:{the current PATH}".
  std::string path_with_fake_first() const;
  // The argument vectors of every call so far, "bwrap" itself first.
  std::vector<std::vector<std::string>> calls() const;

 private:
  TempDir base_;
  std::filesystem::path dir_;
  std::filesystem::path log_;
};

}  // namespace corvane::testing
