// Who takes a placeholder's empty folder away, and when: never while a running command's record
// names it (removing a folder another sandbox mounted would unmount it there), and, once every
// run that named it has ended, the next sandboxed command. Command lines only: nothing runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/seams.h"
#include "platform/file_lock.h"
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
  platform::FileLock running_record(const std::vector<std::string>& folders) const {
    fs::create_directories(records());
    std::string text = "[";
    for (const auto& folder : folders) text += (text.size() > 1 ? ",\"" : "\"") + folder + "\"";
    return platform::FileLock::create_locked(records() / "other.json", text + "]").value();
  }
  fs::path git() const { return ws_ / ".git"; }
  fs::path records() const { return runtime_ / "runtime" / "sandbox-placeholders"; }
  std::size_t record_count() const {
    std::error_code ec;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(records(), ec), {}));
  }

  testing::TempDir ws_;
  testing::TempDir runtime_;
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
  fs::remove_all(runtime_ / "runtime");
  clear_abandoned_placeholders();
  EXPECT_FALSE(fs::exists(runtime_ / "runtime"));
}

}  // namespace
}  // namespace corvane::tools
