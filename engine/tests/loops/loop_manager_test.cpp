#include "loops/loop_manager.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane::loops {
namespace {

namespace fs = std::filesystem;

// The selection is process-wide: every test leaves it absent.
class LoopSelectionTest : public ::testing::Test {
 protected:
  ~LoopSelectionTest() override { install_loop_selection({}); }
};

TEST_F(LoopSelectionTest, BlankOrNoIdsSelectEveryLoop) {
  const std::vector<std::vector<std::string>> selections = {{}, {"", "  ", "\t\u00a0"}};
  EXPECT_TRUE(is_loop_selected("anything"));
  for (const auto& ids : selections) {
    install_loop_selection({"other"});
    install_loop_selection(ids);
    EXPECT_TRUE(is_loop_selected("anything"));
  }
}

TEST_F(LoopSelectionTest, SelectedIdsMatchExactly) {
  install_loop_selection({"nightly", " weekly", "nightly", ""});
  struct Case {
    std::string id;
    bool selected;
  };
  for (const auto& c : std::vector<Case>{{"nightly", true}, {" weekly", true}, {"weekly", false},
                                         {"Nightly", false}, {"nightly ", false}, {"", false}}) {
    EXPECT_EQ(is_loop_selected(c.id), c.selected) << "'" << c.id << "'";
  }
}

class LoopStartTest : public LoopSelectionTest {
 protected:
  LoopStore open() { return *open_loop_store(dir_.path()); }
  testing::TempDir dir_;
};

TEST_F(LoopStartTest, RefusalsSayWhyAndWriteNothing) {
  LoopStore store = open();
  LoopDef def;
  def.id = "a/b";
  def.name = "AB";
  def.request = "go";
  def.termination.max_iterations = 1;
  ASSERT_TRUE(save_loop_def(store, def));
  LoopRunTable table;

  install_loop_selection({"other"});
  auto refused = start_loop_run(store, table, "a/b");
  EXPECT_FALSE(refused.started);
  EXPECT_EQ(refused.run_id, "");
  EXPECT_EQ(refused.message,
            "loop: 'a/b' is not selected by the served configuration — add it to the config's Loops selection and "
            "republish");

  install_loop_selection({});
  auto missing = start_loop_run(store, table, "gone");
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.message, "loop: loop 'gone' not found");

  auto no_runner = start_loop_run(store, table, "a/b");
  EXPECT_FALSE(no_runner.started);
  EXPECT_EQ(no_runner.message.rfind("loop: 'a/b' cannot start — ", 0), 0u) << no_runner.message;
  EXPECT_EQ(no_runner.run_id, "");
  EXPECT_TRUE(fs::is_empty(store.root / "runs"));
}

TEST(LoopRunTable, StopRaisesTheSignalOnceAndForgetsTheRun) {
  LoopRunTable table;
  auto unknown = stop_running_loop(table, "r1");
  EXPECT_FALSE(unknown.stopped);
  EXPECT_EQ(unknown.message, "loop: no in-flight run 'r1' on this engine");

  auto replaced = table.insert("r1");
  auto signal = table.insert("r1");
  auto other = table.insert("r2");
  auto stopped = stop_running_loop(table, "r1");
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.message, "loop: stopping run r1");
  EXPECT_TRUE(signal->get());
  EXPECT_FALSE(replaced->get());
  EXPECT_FALSE(other->get());
  EXPECT_FALSE(table.contains("r1"));
  EXPECT_TRUE(table.contains("r2"));
  EXPECT_FALSE(stop_running_loop(table, "r1").stopped);
  EXPECT_FALSE(stop_running_loop(table, "R2").stopped);
}

}  // namespace
}  // namespace corvane::loops
