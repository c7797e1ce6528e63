// Files the engine cannot use: kept aside under numbered ".corrupt" names, and said once with
// the file, the cause and what happens instead.

#include "platform/corrupt_file.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

// A file damaged again and again (a sync tool restoring a bad copy) keeps its first copy and
// the most recent few, within a byte budget; numbers go on past the highest, so the newest
// copy always has the highest number, and the removal is said once.
TEST(CorruptFile, KeptCopiesAreBoundedByCountAndBytes) {
  struct Row {
    const char* name;
    std::vector<std::size_t> sizes;  // of each damaged copy, in the order they are kept
    std::vector<std::string> kept;   // the copies beside the file at the end
  };
  const std::size_t big = 5u << 20;
  const std::vector<Row> rows = {
      {"by count", {1, 2, 3, 4, 5, 6, 7},
       {"f.json.corrupt", "f.json.5.corrupt", "f.json.6.corrupt", "f.json.7.corrupt"}},
      {"by bytes", {1, big, big, 4, big}, {"f.json.corrupt", "f.json.4.corrupt", "f.json.5.corrupt"}},
      {"the newest whatever its size", {1, 2, 2 * big}, {"f.json.corrupt", "f.json.3.corrupt"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    const fs::path file = dir / "f.json";
    ScopedStatusCapture status;
    for (std::size_t i = 0; i < row.sizes.size(); ++i) {
      testing::write_text(file, std::string(row.sizes[i], static_cast<char>('a' + i)));
      ASSERT_TRUE(keep_corrupt_file_aside(file));
    }
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(dir.path())) kept.push_back(entry.path().filename().string());
    std::sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    EXPECT_EQ(kept, row.kept);
    EXPECT_EQ(testing::read_text(dir / "f.json.corrupt"), "a") << "the first copy is kept whole";
    const auto said = status.lines();
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
    EXPECT_NE(said[0].find(file.string() + " was damaged again; its older kept copies are removed: the first "
                                           "(f.json.corrupt) and the 3 most recent, at most 8 MiB together, are kept"),
              std::string::npos)
        << said[0];
  }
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
