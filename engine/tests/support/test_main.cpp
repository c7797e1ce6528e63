// Every test process runs with its own empty engine home, so no test sees another's files
// or the developer's real ~/.corvane.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string& test_home() {
  static std::string home;
  return home;
}

// Runs after the process-wide objects built during the tests are destroyed (their background
// writers joined), so none of them recreates a folder in the home once it is gone.
void remove_test_home() {
  std::error_code ignored;
  std::filesystem::remove_all(test_home(), ignored);
}

// A Unix socket's address holds at most 107 bytes, and tests make daemon sockets a few folders
// below the temporary folder: under a long one they could not bind at all. Such a folder is
// traded for /tmp, so no test depends on the length of the temporary folder it is given.
void keep_temporary_folder_short() {
  constexpr std::size_t kLongestTemporaryFolder = 48;
  std::error_code error;
  const std::filesystem::path current = std::filesystem::temp_directory_path(error);
  if (!error && current.native().size() <= kLongestTemporaryFolder) return;
  setenv("TMPDIR", "/tmp", 1);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  keep_temporary_folder_short();
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
  char* home = mkdtemp(pattern.data());
  if (home == nullptr) return 2;
  test_home() = home;
  setenv("CORVANE_HOME", home, 1);
  std::atexit(remove_test_home);
  return RUN_ALL_TESTS();
}
