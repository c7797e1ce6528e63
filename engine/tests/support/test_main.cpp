// Every test process runs with its own empty engine home, so no test sees another's files
// or the developer's real ~/.corvane.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
  char* home = mkdtemp(pattern.data());
  if (home == nullptr) return 2;
  setenv("CORVANE_HOME", home, 1);
  int status = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
