// Who takes a placeholder's empty folder away, and when: never while a running command's record
// names it (removing a folder another sandbox mounted would unmount it there), whichever engine
// of the user ran it, and, once every run that named it has ended, the next sandboxed command;
// and what a record may make go at all. Command lines only: nothing runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/seams.h"
#include "platform/file_lock.h"
#include "support/folder_swapper.h"
#include "support/temp_dir.h"
#include "tools/sandbox_placeholders.h"

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;

class SandboxPlaceholdersTest : public ::testing::Test {
 protected:
  // The line of a run whose workspace has no .git: a placeholder holds it.
  std::vector<std::string> placeholder_line() const {
    return {"bwrap", "--tmpfs", git().string(), "--remount-ro", git().string(), "sh", "-c", "true"};
  }
  // As another engine's running command records it, its lock held until the result goes.
  platform::FileLock running_record(const std::vector<std::string>& folders, std::string name = "other") const {
    fs::create_directories(records());
    std::string text = "[";
    for (const auto& folder : folders) text += (text.size() > 1 ? ",\"" : "\"") + folder + "\"";
    return platform::FileLock::create_locked(records() / (name + ".json"), text + "]").value();
  }
  fs::path git() const { return ws_ / ".git"; }
  fs::path records() const { return user_ / "corvane-sandbox-placeholders"; }
  std::size_t record_count() const {
    std::error_code ec;
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(records(), ec)) count += entry.path().extension() == ".json";
    return count;
  }

  testing::TempDir ws_;
  testing::TempDir runtime_;
  fs::path user_ = runtime_ / "user";
  bool made_ = fs::create_directories(user_);
  ScopedEnv user_env_{"XDG_RUNTIME_DIR", user_.string()};
  ScopedEnv runtime_env_{"CORVANE_RUNTIME_DIR", (runtime_ / "runtime").string()};
};

// A run records its folders while it lasts and takes its empty placeholder away at the end,
// unless another running command (a read-only bind of the folder it found) names it; once that
// one has ended without clearing, the next command does.
TEST_F(SandboxPlaceholdersTest, AFolderGoesOnlyWhenNoRunningCommandNamesIt) {
  std::optional<platform::FileLock> other;
  {
    PlaceholderMounts run(placeholder_line());
    EXPECT_EQ(record_count(), 1u);
    fs::create_directory(git());  // what bubblewrap leaves as the placeholder's mount point
    other.emplace(running_record({git().string()}));
  }
  EXPECT_TRUE(fs::is_directory(git()));
  EXPECT_EQ(record_count(), 1u);  // the other command's

  clear_abandoned_placeholders();
  EXPECT_TRUE(fs::is_directory(git())) << "the other command still runs";
  other.reset();  // it ends without clearing, as a killed engine does
  clear_abandoned_placeholders();
  EXPECT_FALSE(fs::exists(git()));
  EXPECT_EQ(record_count(), 0u);
}

// What a killed run recorded goes with its record, except a folder the user has filled since.
TEST_F(SandboxPlaceholdersTest, AnAbandonedRecordGoesButAFilledFolderStays) {
  const fs::path corvane = ws_ / ".corvane";
  fs::create_directory(git());
  testing::write_text(corvane / "allow.json", "{}");
  running_record({git().string(), corvane.string()});  // dropped at once: its run is gone
  ASSERT_EQ(record_count(), 1u);
  clear_abandoned_placeholders();
  EXPECT_FALSE(fs::exists(git()));
  EXPECT_EQ(testing::read_text(corvane / "allow.json"), "{}");
  EXPECT_EQ(record_count(), 0u);
  // With nothing recorded there is nothing to do, and nothing is made.
  fs::remove_all(records());
  clear_abandoned_placeholders();
  EXPECT_FALSE(fs::exists(records()));
}

// Two engines with runtime folders of their own share one workspace: the records of both are in
// the user's one folder, so the one whose run ends first leaves the placeholder the other's
// running command has mounted.
TEST_F(SandboxPlaceholdersTest, AnotherEnginesRunningCommandKeepsThePlaceholder) {
  std::optional<platform::FileLock> other;
  {
    ScopedEnv engine_b("CORVANE_RUNTIME_DIR", (runtime_ / "runtime-b").string());
    other.emplace(running_record({git().string()}, "engine-b"));
  }
  {
    ScopedEnv engine_a("CORVANE_RUNTIME_DIR", (runtime_ / "runtime-a").string());
    PlaceholderMounts run(placeholder_line());
    fs::create_directory(git());
  }
  EXPECT_TRUE(fs::is_directory(git())) << "engine A took away the placeholder engine B's command has mounted";
  other.reset();
  clear_abandoned_placeholders();
  EXPECT_FALSE(fs::exists(git()));
}

// A record anyone planted makes nothing go but an empty protected folder directly inside a
// folder reached without a link: not a folder outside every workspace, nor one reached through a
// link or "..", nor a protected name inside another, nor a relative path.
TEST_F(SandboxPlaceholdersTest, APlantedRecordRemovesOnlyAnEmptyProtectedFolderReachedWithoutALink) {
  testing::TempDir elsewhere;
  const fs::path outside = elsewhere / "empty";
  const fs::path real = elsewhere / "real";
  const fs::path other = elsewhere / "w2";
  for (const fs::path& folder : {outside, real / ".git", ws_ / "sub", ws_ / ".git" / "x" / ".corvane", ws_ / ".corvane",
                                 other / "sub", other / ".corvane"}) {
    fs::create_directories(folder);
  }
  fs::create_symlink(real, ws_ / "link");
  struct Row {
    std::string recorded;
    fs::path folder;
    bool removed;
  };
  const std::vector<Row> rows = {
      {outside.string(), outside, false},
      {(ws_ / "link" / ".git").string(), real / ".git", false},
      {other.string() + "/sub/../.corvane", other / ".corvane", false},
      {other.string() + "//.corvane", other / ".corvane", false},
      {(ws_ / ".git" / "x" / ".corvane").string(), ws_ / ".git" / "x" / ".corvane", false},
      {".corvane", other / ".corvane", false},
      {(ws_ / ".corvane").string(), ws_ / ".corvane", true},
  };
  std::vector<std::string> recorded;
  for (const auto& row : rows) recorded.push_back(row.recorded);
  running_record(recorded, "planted");  // dropped at once: nobody holds it
  clear_abandoned_placeholders();
  for (const auto& row : rows) {
    EXPECT_EQ(fs::exists(row.folder), !row.removed) << row.recorded;
  }
  EXPECT_EQ(record_count(), 0u);
}

// The records folder swapped for a link to another folder after it was checked: no record, lock
// or temporary file is made through the link, whichever way the swaps fall.
TEST_F(SandboxPlaceholdersTest, NothingIsRecordedThroughALinkSwappedInForTheRecordsFolder) {
  testing::TempDir elsewhere;
  fs::create_directories(records());
  {
    testing::FolderSwapper swapper(records(), elsewhere.path());
    swapper.wait_for_first_swap();
    for (int i = 0; i < 1000; ++i) {
      PlaceholderMounts run(placeholder_line());
      clear_abandoned_placeholders();
    }
  }
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  // A run that met the link when it ended left its record, for the next clean-up.
  clear_abandoned_placeholders();
  EXPECT_EQ(record_count(), 0u);
}

}  // namespace
}  // namespace corvane::tools
