// The stamped file cache: a value parsed again exactly when its file changed, and a missing
// file remembered only by a cache built to remember it.

#include "platform/file_stamp.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

// A cache of a file's text that counts its parses.
struct CountedCache {
  explicit CountedCache(MissingFiles missing) : cache(missing) {}

  std::string get(const fs::path& path) {
    return *cache.get(path, [&] {
      ++parses;
      std::error_code error;
      return fs::exists(path, error) ? testing::read_text(path) : std::string("(missing)");
    });
  }

  StampedFileCache<std::string> cache;
  int parses = 0;
};

TEST(StampedFileCache, AMissingFileIsParsedAgainAtEveryCallOrRememberedUntilItAppears) {
  struct Case {
    MissingFiles missing;
    int parses_while_missing;  // over three calls
  };
  for (const Case& c : {Case{MissingFiles::ParseAgain, 3}, Case{MissingFiles::Remember, 1}}) {
    testing::TempDir dir;
    const fs::path file = dir / "store.json";
    CountedCache counted(c.missing);
    for (int call = 0; call < 3; ++call) EXPECT_EQ(counted.get(file), "(missing)");
    EXPECT_EQ(counted.parses, c.parses_while_missing);

    // Written by someone else: the next call reads it, and the one after keeps it.
    testing::write_text(file, "{\"dirs\":[]}");
    EXPECT_EQ(counted.get(file), "{\"dirs\":[]}");
    EXPECT_EQ(counted.get(file), "{\"dirs\":[]}");
    EXPECT_EQ(counted.parses, c.parses_while_missing + 1);

    // Removed again: missing once more.
    fs::remove(file);
    EXPECT_EQ(counted.get(file), "(missing)");
  }
}

TEST(StampedFileCache, AMissingDirectoryAboveTheFileCountsAsMissing) {
  testing::TempDir dir;
  testing::write_text(dir / "plain", "a file, not a directory");
  for (const fs::path& file : {dir / "absent" / "store.json", dir / "plain" / "store.json"}) {
    CountedCache counted(MissingFiles::Remember);
    EXPECT_EQ(counted.get(file), "(missing)");
    EXPECT_EQ(counted.get(file), "(missing)");
    EXPECT_EQ(counted.parses, 1) << file;
  }
}

TEST(StampedFileCache, AFileWhoseStateCannotBeToldIsNeverKept) {
  testing::TempDir dir;
  // A link to itself: the stat fails with a loop, which says nothing about the file.
  fs::create_symlink(dir / "loop", dir / "loop");
  CountedCache counted(MissingFiles::Remember);
  counted.get(dir / "loop" / "store.json");
  counted.get(dir / "loop" / "store.json");
  EXPECT_EQ(counted.parses, 2);
}

TEST(StampedFileCache, ReplacedOrRewrittenFilesAreReadAgain) {
  testing::TempDir dir;
  const fs::path file = dir / "store.json";
  testing::write_text(file, "first");
  CountedCache counted(MissingFiles::Remember);
  EXPECT_EQ(counted.get(file), "first");
  EXPECT_EQ(counted.get(file), "first");
  EXPECT_EQ(counted.parses, 1);
  // Another size in place, then a replacement by rename (another inode).
  testing::write_text(file, "second, longer");
  EXPECT_EQ(counted.get(file), "second, longer");
  testing::write_text(dir / "store.json.tmp", "third");
  fs::rename(dir / "store.json.tmp", file);
  EXPECT_EQ(counted.get(file), "third");
  EXPECT_EQ(counted.parses, 3);
}

}  // namespace
}  // namespace corvane::platform
