// A stamped cache parses a file again exactly when its stamp changed; one that keeps values
// while the file is missing parses a missing file once, and still sees it appear, change and go.
#include "platform/file_stamp.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

TEST(StampedFileCacheTest, ParsesAgainOnlyWhenTheFileChangedOrWhileMissingUnlessKeptMissing) {
  struct Step {
    const char* action;  // "read", "write <text>", "remove"
    int parses_kept_missing;
    int parses_default;
  };
  const std::vector<Step> steps = {
      {"read", 1, 1},       {"read", 1, 2},          {"write first", 2, 3}, {"read", 2, 3},
      {"write second!", 3, 4}, {"read", 3, 4},       {"remove", 4, 5},      {"read", 4, 6},
      {"write third", 5, 7},
  };
  for (bool keep_while_missing : {true, false}) {
    SCOPED_TRACE(keep_while_missing ? "kept while missing" : "default");
    testing::TempDir dir;
    const auto path = dir / "value.txt";
    StampedFileCache<std::string> cache(keep_while_missing);
    int parses = 0;
    auto read = [&] {
      return *cache.get(path, [&] {
        ++parses;
        return std::filesystem::exists(path) ? testing::read_text(path) : std::string("<missing>");
      });
    };
    std::string expected = "<missing>";
    for (const Step& step : steps) {
      SCOPED_TRACE(step.action);
      const std::string action = step.action;
      if (action.starts_with("write ")) {
        expected = action.substr(6);
        testing::write_text(path, expected);
      } else if (action == "remove") {
        std::filesystem::remove(path);
        expected = "<missing>";
      }
      EXPECT_EQ(read(), expected);
      EXPECT_EQ(parses, keep_while_missing ? step.parses_kept_missing : step.parses_default);
    }
  }
}

}  // namespace
}  // namespace corvane::platform
