// Files the engine cannot use: kept aside under numbered ".corrupt" names, and said once with
// the file, the cause and what happens instead.

#include "platform/corrupt_file.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/xattr.h>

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

// The copies the engine marks as its own need a file system that keeps user attributes.
bool keeps_user_attributes(const fs::path& dir) {
  const fs::path probe = dir / "attribute-probe";
  testing::write_text(probe, "");
  const bool kept = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  fs::remove(probe);
  return kept;
}

std::vector<std::string> copies_by_number(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

// A file damaged again and again (a sync tool restoring a bad copy) keeps its first copy and
// the most recent few, within a byte budget; numbers go on past the highest, so the newest
// copy always has the highest number, and the removal is said once, with the bound that holds.
// Only the engine's own copies count: a user's file named like one stays, and when the first
// copy is gone the lowest-numbered one left is kept as the first.
TEST(CorruptFile, KeptCopiesAreBoundedByCountAndBytes) {
  struct Row {
    const char* name;
    std::vector<std::size_t> sizes;  // of each damaged copy, in the order they are kept
    std::vector<std::string> kept;   // the copies beside the file at the end
    std::string first;               // the copy kept as the first, and its content
    std::string first_content;
    std::vector<std::string> users_own = {};       // files named like copies, there before
    std::optional<std::size_t> first_removed = {};  // by hand, after this many copies
  };
  const std::size_t big = 5u << 20;
  const std::vector<Row> rows = {
      {"by count", {1, 2, 3, 4, 5, 6, 7},
       {"f.json.corrupt", "f.json.5.corrupt", "f.json.6.corrupt", "f.json.7.corrupt"}, "f.json.corrupt", "a"},
      {"by bytes", {1, big, big, 4, big}, {"f.json.corrupt", "f.json.4.corrupt", "f.json.5.corrupt"},
       "f.json.corrupt", "a"},
      {"the newest whatever its size", {1, 2, 2 * big}, {"f.json.corrupt", "f.json.3.corrupt"}, "f.json.corrupt",
       "a"},
      {"a user's own file named like a copy", {1, 2, 3, 4, 5, 6, 7},
       {"f.json.2024.corrupt", "f.json.2025.corrupt", "f.json.2029.corrupt", "f.json.2030.corrupt",
        "f.json.2031.corrupt"},
       "f.json.2025.corrupt", "a", {"f.json.2024.corrupt"}},
      {"the first copy removed by hand", {1, 2, 3, 4, 5, 6, 7},
       {"f.json.2.corrupt", "f.json.5.corrupt", "f.json.6.corrupt", "f.json.7.corrupt"}, "f.json.2.corrupt", "bb",
       {}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    if (!keeps_user_attributes(dir.path())) GTEST_SKIP() << "the temporary folder keeps no user attributes";
    const fs::path file = dir / "f.json";
    for (const std::string& own : row.users_own) testing::write_text(dir / own, "the user's own");
    ScopedStatusCapture status;
    for (std::size_t i = 0; i < row.sizes.size(); ++i) {
      if (row.first_removed == i) fs::remove(dir / "f.json.corrupt");
      testing::write_text(file, std::string(row.sizes[i], static_cast<char>('a' + i)));
      ASSERT_TRUE(keep_corrupt_file_aside(file));
    }
    EXPECT_EQ(copies_by_number(dir.path()), row.kept);
    for (const std::string& own : row.users_own) EXPECT_EQ(testing::read_text(dir / own), "the user's own");
    EXPECT_EQ(testing::read_text(dir / row.first), row.first_content) << "the first copy is kept whole";
    const auto said = status.lines();
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
    EXPECT_NE(said[0].find(file.string() + " was damaged again; its older kept copies are removed: kept are the "
                                           "first (" + row.first +
                           ") and the newest whatever their size, and at most 2 more of the most recent while the recent ones "
                           "hold at most 8 MiB together"),
              std::string::npos)
        << said[0];
  }
}

// A copy numbered at the top leaves no number past it: the file is not kept aside (and so not
// written over) rather than numbered 0 and taken for the oldest.
TEST(CorruptFile, KeptCopyNumbersNeverWrap) {
  struct Row {
    const char* name;
    std::string there;        // a copy there before
    std::size_t kept_before;  // copies kept before the refusal
  };
  const std::vector<Row> rows = {
      {"a copy at the top number", "f.json.18446744073709551615.corrupt", 0},
      {"a copy one below it", "f.json.18446744073709551614.corrupt", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    const fs::path file = dir / "f.json";
    testing::write_text(dir / row.there, "old");
    for (std::size_t i = 0; i < row.kept_before; ++i) {
      testing::write_text(file, "damaged");
      ASSERT_TRUE(keep_corrupt_file_aside(file));
    }
    testing::write_text(file, "damaged again");
    auto aside = keep_corrupt_file_aside(file);
    ASSERT_FALSE(aside);
    EXPECT_NE(aside.error().message().find("rename " + file.string() +
                                           ": its kept copies have reached the highest number "
                                           "(f.json.18446744073709551615.corrupt)"),
              std::string::npos)
        << aside.error().message();
    EXPECT_EQ(testing::read_text(file), "damaged again");
    EXPECT_FALSE(fs::exists(dir / "f.json.0.corrupt"));
    EXPECT_EQ(testing::read_text(dir / row.there), "old");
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
