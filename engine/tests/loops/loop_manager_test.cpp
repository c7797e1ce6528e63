/*
 * Exercises starting, stopping and resuming loop runs with scripted executors, along with the
 * process-wide selection that can refuse a start. An accepted start saves a record under a free
 * run id and returns while the run goes on beside the test, so the tests poll the record's file
 * for the state they expect. The run table holds a signal for each run, which a user stop raises
 * and forgets. A shutdown ends the runners but leaves their records running, and those are what
 * the resume at boot picks up.
 */
#include "loops/loop_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <tuple>

#include "core/seams.h"
#include "loops/scripted_loop_services.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace corvane::loops {
namespace {

namespace fs = std::filesystem;
using loops::testing::ScriptedExecutorFactory;

// The selection is process-wide: every test leaves it absent.
class LoopSelectionTest : public ::testing::Test {
 protected:
  // googletest destroys the fixture even after a fatal assertion, so a failed test cannot pass its
  // selection on to the next one.
  ~LoopSelectionTest() override { install_loop_selection({}); }
};

TEST_F(LoopSelectionTest, BlankOrNoIdsSelectEveryLoop) {
  const std::vector<std::vector<std::string>> selections = {{}, {"", "  ", "\t\u00a0"}};
  EXPECT_TRUE(is_loop_selected("anything"));
  for (const auto& ids : selections) {
    // A real selection goes in first so that the next install has something to clear. Without it,
    // an install that did nothing for blank ids would go unnoticed.
    install_loop_selection({"other"});
    install_loop_selection(ids);
    EXPECT_TRUE(is_loop_selected("anything"));
  }
}

TEST_F(LoopSelectionTest, SelectedIdsMatchExactly) {
  // Ids are kept untrimmed and compared with case, so " weekly" matches only with its space. The
  // repeated id does no harm, and the empty one is dropped: asking for it below gives false.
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

  // Source and condition keep their defaults, so the bound alone decides how many iterations a run
  // makes. The return type has to be void for ASSERT_TRUE to compile.
  void save_def(const LoopStore& store, std::string id, std::uint32_t max_iterations = 2) {
    LoopDef def;
    def.id = std::move(id);
    def.name = "AB";
    def.request = "go";
    def.termination.max_iterations = max_iterations;
    ASSERT_TRUE(save_loop_def(store, def));
  }

  // Each call makes a new factory and points `factory_` at it, so `factory_->started` speaks for
  // the latest runners only. A test that starts several runs and counts them has to reuse one
  // LoopRunners. Blocking runners keep an iteration open until it is cancelled, which the stop and
  // shutdown tests rely on.
  LoopRunners runners(bool blocking) {
    factory_ = std::make_shared<ScriptedExecutorFactory>(blocking);
    return LoopRunners{factory_, nullptr, nullptr};
  }

  // Waits until the run's file shows `state`.
  bool ends(const LoopStore& store, const std::string& run_id, LoopRunState state) {
    // A record that cannot be loaded counts as not there yet, and the polling goes on.
    return corvane::testing::eventually([&] {
      auto run = load_loop_run(store, run_id);
      return run && run->state == state;
    });
  }

  // Outlives the LoopRunTable of each test, since the locals of a test body are destroyed before
  // its fixture.
  corvane::testing::TempDir dir_;
  std::shared_ptr<ScriptedExecutorFactory> factory_;
  // 123 ms after the epoch.
  ScopedSeams clock_{SeamOverrides{.wall_now = [] {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(123));
  }}};
};

TEST_F(LoopStartTest, RefusalsSayWhyAndWriteNothing) {
  LoopStore store = open();
  save_def(store, "a/b");
  LoopRunTable table;
  const LoopRunners ready = runners(false);

  // The definition of "a/b" is in the store, so the selection is the only ground for this refusal.
  install_loop_selection({"other"});
  auto refused = start_loop_run(ready, store, table, "a/b");
  EXPECT_FALSE(refused.started);
  EXPECT_EQ(refused.run_id, "");
  EXPECT_EQ(refused.message,
            "loop: 'a/b' is not selected by the served configuration — add it to the config's Loops selection and "
            "republish");

  // With the selection cleared, "gone" can only be refused for having no definition.
  install_loop_selection({});
  auto missing = start_loop_run(ready, store, table, "gone");
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.run_id, "");
  EXPECT_EQ(missing.message, "loop: loop 'gone' not found");
  EXPECT_TRUE(fs::is_empty(store.root / "runs"));
  EXPECT_EQ(factory_->started, 0);
}

TEST_F(LoopStartTest, AStartedRunIsNamedByItsMillisecondAndRunsToItsEnd) {
  LoopStore store = open();
  save_def(store, "a/b");
  LoopRunTable table;
  auto reply = start_loop_run(runners(false), store, table, "a/b");
  EXPECT_TRUE(reply.started);
  // The slash becomes an underscore in the run id, followed by the clock's 123, while the message
  // and the record keep the loop id as "a/b".
  EXPECT_EQ(reply.run_id, "run_a_b_123");
  EXPECT_EQ(reply.message, "loop: started run run_a_b_123 of 'a/b'");
  EXPECT_TRUE(table.contains("run_a_b_123"));
  // The runner works beside the test, so the iterations are read only once the final state is on
  // disk.
  ASSERT_TRUE(ends(store, "run_a_b_123", LoopRunState::Done));
  auto run = *load_loop_run(store, "run_a_b_123");
  EXPECT_EQ(run.loop_id, "a/b");
  EXPECT_EQ(run.started_at, 123);
  ASSERT_EQ(run.iterations.size(), 2u);
  // Thread ids count from 1, so index 1 belongs to `_it2`.
  EXPECT_EQ(run.iterations[1].summary, "reply on run_a_b_123_it2");
  EXPECT_TRUE(table.contains("run_a_b_123")) << "a run that ended by itself keeps its entry until a stop";
  // `stopped` says that the table had an entry, not that the run was still going.
  EXPECT_TRUE(stop_running_loop(table, "run_a_b_123").stopped);
}

TEST_F(LoopStartTest, StartsInOneMillisecondTakeTheNextFreeOne) {
  LoopStore store = open();
  save_def(store, "a/b", 1);
  // A run file left from an earlier process holds the first id.
  ASSERT_TRUE(save_loop_run(store, new_loop_run("a/b", "run_a_b_123", 1)));
  LoopRunTable table;
  const LoopRunners blocking = runners(true);
  auto first = start_loop_run(blocking, store, table, "a/b");
  auto second = start_loop_run(blocking, store, table, "a/b");
  // Both starts see 123. The old file holds that id, so the first start moves on to 124; the
  // second finds 124 taken as well and gets 125. The recorded start time moves along with the id.
  EXPECT_EQ(first.run_id, "run_a_b_124");
  EXPECT_EQ(second.run_id, "run_a_b_125");
  // Neither blocked iteration can finish by itself, so a count of 2 shows that the second run did
  // not wait for the first.
  ASSERT_TRUE(corvane::testing::eventually([&] { return factory_->started == 2; })) << "both run side by side";
  EXPECT_TRUE(stop_running_loop(table, "run_a_b_125").stopped);
  ASSERT_TRUE(ends(store, "run_a_b_125", LoopRunState::Stopped));
  EXPECT_EQ(load_loop_run(store, "run_a_b_124")->state, LoopRunState::Running) << "each run has its own signal";
  EXPECT_EQ(load_loop_run(store, "run_a_b_124")->started_at, 124);
  EXPECT_EQ(load_loop_run(store, "run_a_b_123")->started_at, 1) << "the old file is untouched";
}

TEST_F(LoopStartTest, AStopEndsTheRunStoppedAndASecondStopFindsNothing) {
  LoopStore store = open();
  save_def(store, "nightly");
  LoopRunTable table;
  auto started = start_loop_run(runners(true), store, table, "nightly");
  ASSERT_TRUE(started.started);
  // A stop sent before the executor has started could end the run with no iteration at all, and
  // one is expected below.
  ASSERT_TRUE(corvane::testing::eventually([&] { return factory_->started == 1; }));
  auto stopped = stop_running_loop(table, started.run_id);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.message, "loop: stopping run " + started.run_id);
  ASSERT_TRUE(ends(store, started.run_id, LoopRunState::Stopped));
  auto run = *load_loop_run(store, started.run_id);
  ASSERT_EQ(run.iterations.size(), 1u) << "the cancelled iteration is recorded";
  EXPECT_EQ(run.iterations[0].terminal, "error: the turn was cancelled");
  EXPECT_FALSE(stop_running_loop(table, started.run_id).stopped);
}

TEST_F(LoopStartTest, AShutdownMidRunLeavesTheRecordRunning) {
  LoopStore store = open();
  save_def(store, "nightly");
  LoopRunTable table;
  auto started = start_loop_run(runners(true), store, table, "nightly");
  ASSERT_TRUE(corvane::testing::eventually([&] { return factory_->started == 1; }));
  table.stop_runners();  // returns once the runner has ended
  auto run = *load_loop_run(store, started.run_id);
  // Unlike a stop, a shutdown also leaves the cancelled iteration out of the record. No polling is
  // needed, because the runner has already ended.
  EXPECT_EQ(run.state, LoopRunState::Running) << "a shutdown is not a user stop";
  EXPECT_TRUE(run.iterations.empty());
  EXPECT_TRUE(table.contains(started.run_id));
}

TEST_F(LoopStartTest, BootResumesRunningRecordsAndStopsThoseWithoutADefinition) {
  LoopStore store = open();
  save_def(store, "a", 3);
  save_def(store, "b", 1);
  for (const auto& [loop, run_id, started_at] : std::vector<std::tuple<std::string, std::string, int>>{
           {"a", "run_a_1", 1}, {"a", "run_a_2", 2}, {"b", "run_b_3", 3}, {"gone", "run_gone_4", 4}}) {
    LoopRun run = new_loop_run(loop, run_id, started_at);
    // Only this run has progress: one of the three iterations its loop allows, which must survive
    // the resume.
    if (run_id == "run_a_1") run.iterations.push_back({1, "run_a_1_it1", {0, "served"}, "done", "earlier"});
    ASSERT_TRUE(save_loop_run(store, run));
  }
  LoopRun finished = new_loop_run("a", "run_a_0", 0);
  finished.state = LoopRunState::Done;
  ASSERT_TRUE(save_loop_run(store, finished));

  // No saved loop has this id, so a normal start of any of them would be refused.
  install_loop_selection({"nothing-selected"});
  LoopRunTable table;
  // The count covers run_a_1, run_a_2 and run_b_3. The run without a definition and the finished
  // one are left out.
  EXPECT_EQ(resume_interrupted_loop_runs(runners(false), store, table), 3u) << "selection is not consulted";
  // Read without polling, so the record must already be changed when the resume returns.
  EXPECT_EQ(load_loop_run(store, "run_gone_4")->state, LoopRunState::Stopped);
  EXPECT_FALSE(table.contains("run_gone_4"));
  for (const char* run_id : {"run_a_1", "run_a_2", "run_b_3"}) {
    EXPECT_TRUE(table.contains(run_id));
    EXPECT_TRUE(ends(store, run_id, LoopRunState::Done)) << run_id;
  }
  auto continued = *load_loop_run(store, "run_a_1");
  // The saved iteration and the two new ones, `_it2` and `_it3`, make up the bound of 3. The start
  // time stays at 1 although the clock says 123.
  ASSERT_EQ(continued.iterations.size(), 3u);
  EXPECT_EQ(continued.iterations[0].summary, "earlier");
  EXPECT_EQ(continued.iterations[1].thread_id, "run_a_1_it2");
  EXPECT_EQ(continued.started_at, 1);
  EXPECT_EQ(*load_loop_run(store, "run_a_0"), finished) << "final records are never changed";
}

TEST(LoopRunTable, StopRaisesTheSignalOnceAndForgetsTheRun) {
  LoopRunTable table;
  auto unknown = stop_running_loop(table, "r1");
  EXPECT_FALSE(unknown.stopped);
  EXPECT_EQ(unknown.message, "loop: no in-flight run 'r1' on this engine");

  // A second insert under the same id replaces the first signal, so the stop below raises only the
  // newer one.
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
  // "r2" is still in the table; the capital letter makes this a different id.
  EXPECT_FALSE(stop_running_loop(table, "R2").stopped);
}

}  // namespace
}  // namespace corvane::loops
