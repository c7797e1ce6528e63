// Files the engine cannot use: kept aside under numbered ".corrupt" names, and said once with
// the file, the cause and what happens instead.

#include "platform/corrupt_file.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/status_line.h"
#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(CorruptFile, EachUnreadableCopyIsKeptUnderTheNextFreeNameAndSaid) {
  testing::TempDir dir;
  const fs::path file = dir / "store.json";
  ScopedStatusCapture status;
  for (const std::string content : {"first", "second", "third"}) {
    testing::write_text(file, content);
    ASSERT_TRUE(set_unreadable_file_aside(file, "not JSON", "it starts empty"));
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(testing::read_text(dir / "store.json.corrupt"), "first");
  EXPECT_EQ(testing::read_text(dir / "store.json.2.corrupt"), "second");
  EXPECT_EQ(testing::read_text(dir / "store.json.3.corrupt"), "third");
  const auto lines = status.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("corvane: " + file.string() +
                          " could not be read (not JSON); kept it as store.json.2.corrupt; it starts empty"),
            std::string::npos)
      << lines[1];
}

TEST(CorruptFile, AFileThatCannotBeMovedIsSaidToBeLeftAsItIs) {
  testing::TempDir dir;
  const fs::path file = dir / "absent.json";
  ScopedStatusCapture status;
  auto aside = set_unreadable_file_aside(file, "not JSON", "it starts empty");
  ASSERT_FALSE(aside);
  ASSERT_EQ(status.lines().size(), 1u);
  EXPECT_NE(status.lines()[0].find("could not be kept aside ("), std::string::npos) << status.lines()[0];
  EXPECT_NE(status.lines()[0].find("it is left as it is and not written over"), std::string::npos);
}

TEST(CorruptFile, AFileOnlyReadIsSaidOncePerCause) {
  testing::TempDir dir;
  const fs::path file = dir / "read-only.json";
  ScopedStatusCapture status;
  warn_unreadable_file(file, "bad", "the default is used");
  warn_unreadable_file(file, "bad", "the default is used");
  warn_unreadable_file(file, "worse", "the default is used");
  const auto lines = status.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("corvane: " + file.string() + " could not be read (bad); the default is used"),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace corvane::platform
