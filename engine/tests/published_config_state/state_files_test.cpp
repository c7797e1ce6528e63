/*
 * Exercises the per-version state folders on a real temporary directory: how ids become path
 * components, how a lineage file is read and written, and how a fork copies version 3's folder
 * into version 4. StateDirTest points CORVANE_CONFIG_STATE_DIR into the temporary directory, and
 * ForkTest adds two keys of one configuration and a way to fill the parent. The fork tests then
 * look at the new folder, the parent, the `.fork-tmp-` folders beside them and, for links, a
 * target outside the state tree.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "published_config/state/fork.h"
#include "published_config/state/lineage.h"
#include "published_config/state/state_key.h"
#include "support/temp_dir.h"
#include "support/unwritable_dir.h"

namespace corvane::published_config::state {
namespace {
namespace fs = std::filesystem;
using corvane::testing::read_text;
using corvane::testing::write_text;

TEST(SanitizeStateComponent, KeepsOnlySafeAsciiAndNeverALeadingDot) {
  struct Row {
    std::string in;
    std::string out;
  };
  // Each unsafe character gives one underscore, not each byte: "日本" is six bytes in UTF-8 and
  // becomes "__", while the stray byte \xff counts as one. Only a dot in first place is replaced,
  // so ".." gives "_." and "a." stays. Empty input gives "_", so an empty id still names a folder.
  std::vector<Row> rows = {{"", "_"},          {".hidden", "_hidden"}, {"..", "_."},   {"1.2.0", "1.2.0"},
                           {"a b/c", "a_b_c"}, {"a\\b", "a_b"},        {"é", "_"},     {"日本", "__"},
                           {"x\xff", "x_"},    {"A-z_9", "A-z_9"},     {"a.", "a."}};
  for (const Row& row : rows) {
    EXPECT_EQ(sanitize_state_component(row.in), row.out) << row.in;
    // The parts of a key may go through the path helpers, which sanitise again, so a second pass
    // must not lead to another folder.
    EXPECT_EQ(sanitize_state_component(row.out), row.out) << "idempotent for " << row.in;
  }
}

class StateDirTest : public ::testing::Test {
 protected:
  // Declared before `state_env`, whose initialiser calls temp.path(): members are built in this
  // order, and swapping the two would read a directory not built yet.
  corvane::testing::TempDir temp;
  ScopedEnv state_env{"CORVANE_CONFIG_STATE_DIR", (temp.path() / "state").string()};
  fs::path state() const { return temp.path() / "state"; }
};

TEST_F(StateDirTest, KeysAndPathsAreSanitised) {
  EXPECT_EQ(config_state_key("cfg", ""), (ConfigStateKey{"cfg", "0"}));
  EXPECT_EQ(config_state_key("cfg", ""), config_state_key_initial("cfg"));
  // In "../x" the leading dot and the slash turn into underscores while the second dot stays,
  // giving "_._x"; "v/1" gives "v_1", and text() joins the two with "@".
  EXPECT_EQ(config_state_key("../x", "v/1").text(), "_._x@v_1");
  EXPECT_EQ(config_state_dir("my config", "2"), state() / "my_config" / "2");
  EXPECT_EQ(config_state_lineage_path("my config", "2"), state() / "my_config" / "2" / "lineage.json");
  ConfigStateKey key = config_state_key("my config", "2");
  EXPECT_EQ(config_state_dir(key.config_id, key.version), config_state_dir("my config", "2"));
}

TEST_F(StateDirTest, LineageReadsLeniently) {
  struct Row {
    std::optional<std::string> file;
    Lineage expected;
    bool said = false;  // a file that does not read is said, with what is taken instead
  };
  // Object and array forms are both read, the array by position: parent, then forked_at. A null or
  // absent field is left unset and an unknown key is passed over. A third element, a number as
  // parent, a repeated key or text that is not JSON rejects the whole file, which gives an empty
  // lineage and one status line; a missing file gives the same lineage silently.
  std::vector<Row> rows = {
      {std::nullopt, {}},
      {R"({"parent":"c@0","forked_at":"2026-01-01T00:00:00+00:00"})", {"c@0", "2026-01-01T00:00:00+00:00"}},
      {R"({"parent":null})", {}},
      {R"({"parent":"c@0","other":[1]})", {"c@0", std::nullopt}},
      {R"(["c@0"])", {"c@0", std::nullopt}},
      {R"(["c@0","t"])", {"c@0", "t"}},
      {R"(["c@0","t","x"])", {}, true},
      {R"({"parent":5})", {}, true},
      {R"({"parent":"a","parent":"b"})", {}, true},
      {"not json", {}, true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.file.value_or("<missing>"));
    // A version of its own per row: each file's fault is said once.
    const ConfigStateKey key = config_state_key("c", std::to_string(i + 1));
    const fs::path path = config_state_lineage_path("c", std::to_string(i + 1));
    // Matters to the row without a file: the folder is there and only lineage.json is absent.
    fs::create_directories(path.parent_path());
    if (row.file) write_text(path, *row.file);
    ScopedStatusCapture status;
    EXPECT_EQ(read_config_state_lineage(key), row.expected);
    ASSERT_EQ(status.lines().size(), row.said ? 1u : 0u);
    if (row.said) {
      EXPECT_NE(status.lines()[0].find(path.string() + " could not be read ("), std::string::npos);
      EXPECT_NE(status.lines()[0].find("); this version is taken as having no parent"), std::string::npos);
    }
  }
}

TEST_F(StateDirTest, LineageWritesCompactWithAbsentFieldsLeftOut) {
  ConfigStateKey key = config_state_key("c", "1");
  // The version's folder does not exist yet, so this write also has to create it. The later writes
  // replace the whole file: the third leaves no trace of the second's parent.
  ASSERT_TRUE(write_config_state_lineage({}, key));
  EXPECT_EQ(read_text(config_state_lineage_path("c", "1")), "{}");
  ASSERT_TRUE(write_config_state_lineage({"c@0", "t"}, key));
  EXPECT_EQ(read_text(config_state_lineage_path("c", "1")), R"({"parent":"c@0","forked_at":"t"})");
  ASSERT_TRUE(write_config_state_lineage({std::nullopt, "t"}, key));
  EXPECT_EQ(read_text(config_state_lineage_path("c", "1")), R"({"forked_at":"t"})");
}

class ForkTest : public StateDirTest {
 protected:
  ConfigStateKey v3 = config_state_key("cfg", "3");
  ConfigStateKey v4 = config_state_key("cfg", "4");
  Lineage lineage{"cfg@3", "2026-01-01T00:00:00+00:00"};
  fs::path dir3() const { return config_state_dir("cfg", "3"); }
  fs::path dir4() const { return config_state_dir("cfg", "4"); }

  // Gives the parent a file for each treatment the tests check: the two nested files are copied,
  // lineage.json gives way to the lineage passed to the fork, and warmup-ledger.json is left
  // behind.
  void fill_parent() {
    write_text(dir3() / "memory" / "memory_v2" / "patterns.json", "[1]");
    write_text(dir3() / "adaptation" / "candidates.json", "{}");
    write_text(dir3() / "lineage.json", R"({"parent":"cfg@2"})");
    write_text(dir3() / "warmup-ledger.json", "{}");
  }

  // Names of the temporary fork folders now in the configuration's root; rfind with position 0
  // matches just at the start of a name. The root must exist, as directory_iterator throws
  // otherwise, and the order is unspecified, so expecting more than one name would need a sort.
  std::vector<std::string> fork_dirs() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(config_state_root("cfg"))) {
      std::string name = entry.path().filename().string();
      if (name.rfind(".fork-tmp-", 0) == 0) names.push_back(name);
    }
    return names;
  }
};

TEST_F(ForkTest, CopiesTheParentWithoutItsWarmupLedgerAndWritesLineage) {
  fill_parent();
  ::chmod((dir3() / "adaptation" / "candidates.json").c_str(), 0640);
  EXPECT_EQ(fork_config_state(v3, v4, lineage).value().outcome, ForkOutcome::StartedHere);
  EXPECT_EQ(read_text(dir4() / "memory" / "memory_v2" / "patterns.json"), "[1]");
  EXPECT_EQ(read_text(dir4() / "adaptation" / "candidates.json"), "{}");
  // The mask keeps the nine read, write and execute bits to compare with 0640: the mode set on the
  // parent's file has to reach the copy.
  EXPECT_EQ(fs::status(dir4() / "adaptation" / "candidates.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(fs::exists(dir4() / "warmup-ledger.json"));
  EXPECT_EQ(read_config_state_lineage(v4), lineage);
  EXPECT_TRUE(fs::exists(dir3() / "warmup-ledger.json"));
  EXPECT_EQ(read_config_state_lineage(v3), (Lineage{"cfg@2", std::nullopt}));
  EXPECT_TRUE(fork_dirs().empty());
}

TEST_F(ForkTest, WithoutAParentOnlyTheLineageIsWritten) {
  // A missing parent folder is no error: version 4 counts as started here, and its lineage still
  // names cfg@3.
  EXPECT_EQ(fork_config_state(v3, v4, lineage).value().outcome, ForkOutcome::StartedHere);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir4())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"lineage.json"});
}

TEST_F(ForkTest, AnExistingVersionOnlyGetsAMissingLineage) {
  fill_parent();
  fs::create_directories(dir4());
  EXPECT_EQ(fork_config_state(v3, v4, lineage).value().outcome, ForkOutcome::NotStartedHere);
  EXPECT_EQ(read_config_state_lineage(v4), lineage);
  EXPECT_FALSE(fs::exists(dir4() / "memory"));

  // An empty object names no parent, yet it must survive: what counts is that lineage.json is
  // there, not what it holds.
  write_text(dir4() / "lineage.json", "{}");
  EXPECT_EQ(fork_config_state(v3, v4, lineage).value().outcome, ForkOutcome::NotStartedHere);
  EXPECT_EQ(read_text(dir4() / "lineage.json"), "{}");
}

TEST_F(ForkTest, RemovesOnlyForkLeftoversOlderThanTenMinutes) {
  fill_parent();
  fs::path old_dir = config_state_root("cfg") / ".fork-tmp-old";
  fs::path young_dir = config_state_root("cfg") / ".fork-tmp-young";
  write_text(old_dir / "x", "x");
  write_text(young_dir / "x", "x");
  auto now = std::chrono::system_clock::now();
  auto set_age = [](const fs::path& path, std::chrono::system_clock::time_point at) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(at);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // A failed ASSERT leaves this lambda only, and the test itself runs on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  // 601 seconds is one past the ten-minute limit and 10 is well inside it. The times are set after
  // the files were written, since creating `x` would move the folder's modification time to now.
  set_age(old_dir, now - std::chrono::seconds(601));
  set_age(young_dir, now - std::chrono::seconds(10));
  ASSERT_EQ(fork_config_state(v3, v4, lineage).value().outcome, ForkOutcome::StartedHere);
  EXPECT_EQ(fork_dirs(), std::vector<std::string>{".fork-tmp-young"});
}

TEST_F(ForkTest, NeverFollowsSymbolicLinksOutOfTheStateTree) {
  fill_parent();
  fs::path outside = temp.path() / "outside";
  write_text(outside / "secret.txt", "secret");
  fs::create_symlink(outside / "secret.txt", dir3() / "memory" / "linked-file");
  fs::create_directory_symlink(outside, dir3() / "linked-dir");
  ASSERT_EQ(fork_config_state(v3, v4, lineage).value().outcome, ForkOutcome::StartedHere);
  EXPECT_TRUE(fs::exists(dir4() / "memory" / "memory_v2" / "patterns.json"));
  // symlink_status looks at the entry itself; a plain exists follows the link and would miss a
  // copied link whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir4() / "memory" / "linked-file")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir4() / "linked-dir")));
}

// A version directory linked to a folder outside would pull that folder's files into the
// new version, or write the new version's lineage out there: both ends are refused.
TEST_F(ForkTest, LinkedVersionDirectoriesAreRefused) {
  fs::path outside = temp.path() / "outside";
  write_text(outside / "private.txt", "private");
  struct Row {
    std::string name;
    fs::path linked;
  };
  for (const auto& row : {Row{"parent", dir3()}, Row{"new version", dir4()}}) {
    SCOPED_TRACE(row.name);
    // remove_all deletes the link left by the row before without following it, so `outside` keeps
    // its file between rows.
    fs::remove_all(config_state_root("cfg"));
    fill_parent();
    fs::remove_all(row.linked);
    fs::create_directory_symlink(outside, row.linked);
    auto forked = fork_config_state(v3, v4, lineage);
    ASSERT_FALSE(forked);
    EXPECT_EQ(forked.error().kind(), EngineError::Kind::Io);
    EXPECT_EQ(forked.error().message(), "refusing " + row.linked.string() + ": it is a symbolic link");
    EXPECT_FALSE(fs::exists(outside / "lineage.json"));
    EXPECT_TRUE(fork_dirs().empty());
    // In the other row dir4 is the link itself and does exist, so this check fits the parent row
    // only.
    if (row.linked == dir3()) {
      EXPECT_FALSE(fs::exists(dir4()));
    }
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(outside)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"private.txt"});
}

// A file with another hard link may be a file outside the tree: left out and reported.
TEST_F(ForkTest, HardLinkedFilesAreSkippedAndReported) {
  fill_parent();
  fs::path outside = temp.path() / "outside.txt";
  write_text(outside, "outside");
  // Both names lie in the same temporary directory, as a hard link cannot cross file systems.
  fs::create_hard_link(outside, dir3() / "memory" / "linked.json");
  auto forked = fork_config_state(v3, v4, lineage);
  ASSERT_TRUE(forked) << forked.error().message();
  EXPECT_EQ(forked->outcome, ForkOutcome::StartedHere);
  // The path reported is the one in the parent, not the place the copy would have had.
  EXPECT_EQ(forked->skipped_hard_links, std::vector<fs::path>{dir3() / "memory" / "linked.json"});
  EXPECT_FALSE(fs::exists(dir4() / "memory" / "linked.json"));
  EXPECT_EQ(read_text(dir4() / "memory" / "memory_v2" / "patterns.json"), "[1]");
}

TEST_F(ForkTest, AFailedCopyLeavesNoTemporaryAndNoNewVersion) {
  fill_parent();
  fs::path unreadable = dir3() / "memory" / "memory_v2" / "patterns.json";
  if (::geteuid() != 0) {
    ::chmod(unreadable.c_str(), 0);
    // The mode is put back straight after the fork, before an ASSERT can leave the test.
    auto forked = fork_config_state(v3, v4, lineage);
    ::chmod(unreadable.c_str(), 0600);
    ASSERT_FALSE(forked);
    EXPECT_EQ(forked.error().kind(), EngineError::Kind::Io);
    EXPECT_EQ(forked.error().message().rfind("copy " + unreadable.string() + ": ", 0), 0u);
  } else {
    // Root reads any file; a fork directory that cannot be created fails the fork instead.
    corvane::testing::ScopedUnwritableDir guard(config_state_root("cfg"));
    if (!guard.ok()) GTEST_SKIP() << "cannot make a directory unwritable here";
    auto forked = fork_config_state(v3, v4, lineage);
    ASSERT_FALSE(forked);
    EXPECT_EQ(forked.error().kind(), EngineError::Kind::Io);
  }
  // The guard has ended with its block and the mode is restored, so these checks see a usual tree.
  // They hold for both ways of failing: a copy cut short and a fork folder that could not be
  // created.
  EXPECT_FALSE(fs::exists(dir4()));
  EXPECT_TRUE(fork_dirs().empty());
}

}  // namespace
}  // namespace corvane::published_config::state
