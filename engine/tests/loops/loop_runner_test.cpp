/*
 * Runs drive_loop_run from start to end against scripted services and a store in a temporary
 * folder, then compares the returned record with the one on disk. The fixture owns the store, the
 * stop signal and the services; a test swaps in a scripted service, calls drive(), and reads what
 * that service kept. Scripts execute in the middle of a run, so they can raise the stop signal,
 * request a shutdown or read the file as it stands at that moment. Table tests reuse one fixture
 * for their cases, so whatever a case leaves behind must be reset before the next drive().
 */
#include "loops/loop_runner.h"

#include <gtest/gtest.h>

#include "loops/loop_store.h"
#include "loops/scripted_loop_services.h"
#include "support/python_json.h"
#include "support/temp_dir.h"

namespace corvane::loops {
namespace {

using testing::failure;
using testing::IterationResult;
using testing::reply;
using testing::ScriptedExecutor;
using testing::ScriptedItems;
using testing::ScriptedJudge;

// Expected thread ids build on this value: iteration 3 runs on "run_x_it3" with fresh threads,
// while a single-thread loop stays on plain "run_x".
constexpr const char* kRunId = "run_x";

// Sets no source, so the loop repeats the same request. With the default Unbounded condition, only
// max_iterations, a failure, a stop or a shutdown ends it.
LoopDef loop_def(std::uint32_t max_iterations, TerminationCondition condition = Unbounded{},
                 ThreadPolicy policy = ThreadPolicy::FreshPerIteration) {
  LoopDef def;
  def.id = "x";
  def.name = "X";
  def.request = "go";
  def.termination.condition = std::move(condition);
  def.termination.max_iterations = max_iterations;
  def.thread_policy = policy;
  return def;
}

// Same loop, but fed by a listing. ScriptedItems ignores the enumerator it is given, so the names
// in it have no effect on these tests.
LoopDef items_def(std::uint32_t max_iterations, TerminationCondition condition = Unbounded{},
                  ThreadPolicy policy = ThreadPolicy::FreshPerIteration) {
  LoopDef def = loop_def(max_iterations, std::move(condition), policy);
  def.request = "Fix {{item}}";
  def.source = WorkItemsSource{WorkItemEnumerator{EnumeratorVia::Mcp, "issues", "list", nullptr, ""}};
  return def;
}

// A record already holding the iterations `seqs` (and optionally items), as a boot would hand it.
LoopRun resumed(std::vector<std::uint32_t> seqs, std::vector<LoopItem> items = {}) {
  // Uses the id that drive() passes, so the resumed run is saved under the same file as a fresh
  // one.
  LoopRun run = new_loop_run("x", kRunId, 7);
  // Numbering continues from these entries: resumed({1, 2}) makes the next iteration number 3, on
  // thread run_x_it3.
  for (auto seq : seqs) run.iterations.push_back({seq, fmt::format("run_x_it{}", seq), {0, "served"}, "done", "r"});
  run.items = std::move(items);
  return run;
}

class LoopRunnerTest : public ::testing::Test {
 protected:
  // The run works on the fixture's own service objects, not on copies, which is why tests can read
  // executor.calls or judge.asked afterwards. The default token has no stop source behind it and
  // so never asks for a shutdown.
  LoopRun drive(LoopDef def, std::optional<LoopRun> existing = std::nullopt, std::stop_token shutdown = {}) {
    LoopServices services{executor, judge, items};
    return drive_loop_run(LoopRunInputs{std::move(existing), std::move(def), kRunId, 7, stop, store}, services,
                          std::move(shutdown));
  }
  // Reads the file anew at each call, so a script can use it during a run. A record must already
  // have been saved under kRunId, since the result is dereferenced unchecked.
  LoopRun on_disk() { return *load_loop_run(store, kRunId); }

  ::corvane::testing::TempDir dir;
  // Must stay below dir: members are initialised in the order they are declared, and opening the
  // store needs the folder's path.
  LoopStore store = *open_loop_store(dir.path());
  // Shared between the run and the scripts. A test that raises it needs a new signal for its next
  // run.
  std::shared_ptr<LoopStopSignal> stop = std::make_shared<LoopStopSignal>(false);
  ScriptedExecutor executor;
  ScriptedJudge judge;
  ScriptedItems items;
};

// `threads` holds one entry for each expected executor call, while `recorded` also counts
// iterations the run was resumed with. The case resumed after two expects 2 threads but 4 recorded
// iterations.
struct RepeatCase {
  std::string name;
  LoopDef def;
  std::optional<LoopRun> existing;
  std::vector<bool> verdicts;
  std::vector<std::string> threads;
  LoopRunState state;
  std::size_t recorded;
};

// max_iterations covers the whole record, not just the current drive. A bound of 4 with 2
// iterations recorded leaves two calls, and a bound of 5 with 5 recorded leaves none, yet still
// ends Done. A condition that is never met also ends Done at the bound; it is not treated as a
// failure.
TEST_F(LoopRunnerTest, RepeatLoopsRunTheirRangeOnTheirThreads) {
  const std::vector<RepeatCase> cases = {
      {"three unbounded", loop_def(3), {}, {}, {"run_x_it1", "run_x_it2", "run_x_it3"}, LoopRunState::Done, 3},
      {"resumed at its bound", loop_def(5), resumed({1, 2, 3, 4, 5}), {}, {}, LoopRunState::Done, 5},
      {"resumed after two", loop_def(4), resumed({1, 2}), {}, {"run_x_it3", "run_x_it4"}, LoopRunState::Done, 4},
      {"single thread", loop_def(2, Unbounded{}, ThreadPolicy::SingleThread), {}, {}, {"run_x", "run_x"},
       LoopRunState::Done, 2},
      {"condition never met", loop_def(3, ConditionMet{"all green"}), {}, {false, false, false},
       {"run_x_it1", "run_x_it2", "run_x_it3"}, LoopRunState::Done, 3},
      {"condition met at the second", loop_def(5, ConditionMet{"all green"}), {}, {false, true},
       {"run_x_it1", "run_x_it2"}, LoopRunState::Done, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The executor is shared by all cases, so calls from the previous one would otherwise show up
    // in the thread comparison.
    executor.calls.clear();
    judge = ScriptedJudge(c.verdicts);
    LoopRun run = drive(c.def, c.existing);
    EXPECT_EQ(executor.threads(), c.threads);
    EXPECT_EQ(run.state, c.state);
    EXPECT_EQ(run.iterations.size(), c.recorded);
    EXPECT_EQ(on_disk(), run) << "the final record is saved";
    for (const auto& call : executor.calls) EXPECT_EQ(call.request, "go");
  }
}

// The script looks at the file from inside each call. Call 0 must already find a Running record
// with no iterations, and call 2 one with two, so the record is written before the first call and
// again after each iteration.
TEST_F(LoopRunnerTest, EveryIterationIsSavedBeforeTheNextOne) {
  executor = ScriptedExecutor([&](const ScriptedExecutor::Call&, std::size_t index) -> IterationResult {
    LoopRun saved = on_disk();
    EXPECT_EQ(saved.state, LoopRunState::Running);
    EXPECT_EQ(saved.iterations.size(), index) << "call " << index;
    return reply("answer", "complex", 73);
  });
  LoopRun run = drive(loop_def(3));
  ASSERT_EQ(run.iterations.size(), 3u);
  // The score and path given by the reply are stored together, followed by its terminal text and
  // the answer.
  EXPECT_EQ(run.iterations[1], (LoopIteration{2, "run_x_it2", {73, "complex"}, "done", "answer"}));
  // The compact form puts no space after a colon, which the text searched for below depends on.
  auto python = ::corvane::testing::python_sorted_compact_json(write_loop_run(on_disk()));
  ASSERT_TRUE(python) << python.error().message();
  EXPECT_NE(python->find(R"("state":"done")"), std::string::npos) << *python;
}

// Index 1 is the second call. Its failure is recorded as an iteration of its own, with path
// "error", the reason in the terminal text and an empty summary; the three iterations still
// allowed are not attempted.
TEST_F(LoopRunnerTest, AFailedRepeatIterationEndsTheRunFailed) {
  executor = ScriptedExecutor([](const ScriptedExecutor::Call&, std::size_t index) -> IterationResult {
    if (index == 1) return failure("model unreachable");
    return reply("ok");
  });
  LoopRun run = drive(loop_def(5));
  EXPECT_EQ(run.state, LoopRunState::Failed);
  ASSERT_EQ(run.iterations.size(), 2u);
  EXPECT_EQ(run.iterations[1], (LoopIteration{2, "run_x_it2", {0, "error"}, "error: model unreachable", ""}));
  EXPECT_EQ(executor.calls.size(), 2u);
  EXPECT_EQ(on_disk(), run);
}

// A true verdict on the first reply ends the run, so the judge is asked once although three
// iterations are allowed. It receives the reply's text alone, without path or score.
TEST_F(LoopRunnerTest, TheJudgeSeesTheConditionAndTheReply) {
  judge = ScriptedJudge({true});
  executor = ScriptedExecutor([](const ScriptedExecutor::Call&, std::size_t) { return IterationResult(reply("42")); });
  drive(loop_def(3, ConditionMet{"the answer is 42"}));
  ASSERT_EQ(judge.asked.size(), 1u);
  EXPECT_EQ(judge.asked[0], (std::pair<std::string, std::string>{"the answer is 42", "42"}));
}

struct StopCase {
  std::string name;
  LoopDef def;
  bool stop_before = false;         // the signal is up before the run starts
  bool fail_while_stopping = false;  // the iteration under way fails once the signal is up
  std::size_t calls;
  std::size_t recorded;
};

// The script raises the signal during the first call, so the check after that iteration ends the
// run. An iteration already under way is still recorded, even when it fails, but the state becomes
// Stopped where the same failure without a signal would give Failed.
TEST_F(LoopRunnerTest, AStopEndsTheRunStoppedAtTheNextCheck) {
  const std::vector<StopCase> cases = {
      {"before the first iteration", loop_def(3), true, false, 0, 0},
      {"during an iteration that completes", loop_def(3), false, false, 1, 1},
      {"during an iteration that fails of it", loop_def(3), false, true, 1, 1},
      {"work items, before the listing", items_def(3), true, false, 0, 0},
      {"work items, during an item", items_def(3), false, false, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case leaves its signal raised, so each case gets its own. The script reads the
    // `stop` member when it is called and therefore raises the current one.
    stop = std::make_shared<LoopStopSignal>(c.stop_before);
    // Two items are on offer, so a single call shows that the signal ended the run and not a lack
    // of work.
    items = ScriptedItems({std::vector<std::string>{"a", "b"}});
    executor = ScriptedExecutor([&, c](const ScriptedExecutor::Call&, std::size_t) -> IterationResult {
      stop->set(true);
      if (c.fail_while_stopping) return failure("the turn was cancelled");
      return reply("ok");
    });
    LoopRun run = drive(c.def);
    EXPECT_EQ(run.state, LoopRunState::Stopped) << "a stop asked for is not a failure";
    EXPECT_EQ(executor.calls.size(), c.calls);
    EXPECT_EQ(run.iterations.size(), c.recorded);
    if (c.fail_while_stopping) {
      EXPECT_EQ(run.iterations[0].terminal, "error: the turn was cancelled");
    }
    EXPECT_EQ(on_disk(), run);
  }
}

// A shutdown differs from a stop: the record stays Running, and the iteration it cuts short is
// left out. Here call 0 is recorded, call 1 requests the shutdown and fails, and one iteration
// remains in memory and on disk. A later resume would thus number its first iteration 2 again.
TEST_F(LoopRunnerTest, AShutdownLeavesTheRecordRunningAsLastSaved) {
  for (const LoopDef& def : {loop_def(5), items_def(5)}) {
    // A stop request cannot be withdrawn, so each kind of loop needs its own source.
    std::stop_source shutdown;
    items = ScriptedItems({std::vector<std::string>{"a", "b", "c"}});
    executor = ScriptedExecutor([&](const ScriptedExecutor::Call&, std::size_t index) -> IterationResult {
      if (index == 1) {
        shutdown.request_stop();
        return failure("the turn was cancelled");
      }
      return reply("ok");
    });
    LoopRun run = drive(def, std::nullopt, shutdown.get_token());
    EXPECT_EQ(run.state, LoopRunState::Running);
    EXPECT_EQ(run.iterations.size(), 1u) << "the interrupted iteration is not recorded";
    LoopRun saved = on_disk();
    EXPECT_EQ(saved.state, LoopRunState::Running);
    EXPECT_EQ(saved.iterations.size(), 1u);
  }
}

// Each entry of `item_states` gives the item's text, its last state and the numbers of the
// iterations spent on it.
struct ItemsCase {
  std::string name;
  LoopDef def;
  std::vector<ScriptedItems::Listing> listings;
  std::optional<LoopRun> existing;
  std::vector<std::string> failing;  // items whose iterations fail (every time)
  std::vector<std::string> requests;
  LoopRunState state;
  std::vector<LoopItem> item_states;
};

// Unless the condition is AllItemsDone, the run makes one pass, so a failed item stays failed and
// the run still ends Done. With AllItemsDone, a, b and c take iterations 1 to 3, then b alone is
// tried again as 4 and 5 until the bound of 5 is reached.
TEST_F(LoopRunnerTest, WorkItemLoopsRunEachPendingItemOnItsOwnThread) {
  using Items = std::vector<std::string>;
  // Items are tracked by text: "42" listed twice gives one entry holding iterations 1 and 2. An
  // item the bound cuts off gets no entry, as with c under a bound of 2. On resume, b keeps its
  // failed iteration 2 and adds 3.
  const std::vector<ItemsCase> cases = {
      {"no items", items_def(5), {Items{}}, {}, {}, {}, LoopRunState::Done, {}},
      {"b fails, unbounded",
       items_def(5),
       {Items{"a", "b", "c"}},
       {},
       {"b"},
       {"Fix a", "Fix b", "Fix c"},
       LoopRunState::Done,
       {{"a", "done", {1}}, {"b", "failed", {2}}, {"c", "done", {3}}}},
      {"b always fails, all items done: retried up to the bound",
       items_def(5, AllItemsDone{}),
       {Items{"a", "b", "c"}},
       {},
       {"b"},
       {"Fix a", "Fix b", "Fix c", "Fix b", "Fix b"},
       LoopRunState::Done,
       {{"a", "done", {1}}, {"b", "failed", {2, 4, 5}}, {"c", "done", {3}}}},
      {"resumed: done items skipped, failed ones retried",
       items_def(9),
       {Items{"a", "b", "c"}},
       resumed({1, 2}, {{"a", "done", {1}}, {"b", "failed", {2}}}),
       {},
       {"Fix b", "Fix c"},
       LoopRunState::Done,
       {{"a", "done", {1}}, {"b", "done", {2, 3}}, {"c", "done", {4}}}},
      {"an item listed twice runs twice",
       items_def(9),
       {Items{"42", "42"}},
       {},
       {},
       {"Fix 42", "Fix 42"},
       LoopRunState::Done,
       {{"42", "done", {1, 2}}}},
      {"the bound is reached before an item",
       items_def(2),
       {Items{"a", "b", "c"}},
       {},
       {},
       {"Fix a", "Fix b"},
       LoopRunState::Done,
       {{"a", "done", {1}}, {"b", "done", {2}}}},
      {"condition never met: one pass",
       items_def(9, ConditionMet{"done"}, ThreadPolicy::SingleThread),
       {Items{"a", "b"}},
       {},
       {},
       {"Fix a", "Fix b"},
       LoopRunState::Done,
       {{"a", "done", {1}}, {"b", "done", {2}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    items = ScriptedItems(c.listings);
    executor = ScriptedExecutor([&](const ScriptedExecutor::Call& call, std::size_t) -> IterationResult {
      for (const auto& item : c.failing) {
        if (call.request == "Fix " + item) return failure("no");
      }
      return reply("fixed");
    });
    LoopRun run = drive(c.def, c.existing);
    std::vector<std::string> requests;
    for (const auto& call : executor.calls) requests.push_back(call.request);
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(run.state, c.state);
    EXPECT_EQ(run.items, c.item_states);
    // Tied to the one resumed case above, which already holds two iterations. A case resumed with
    // another number of them would need a different start.
    const std::uint32_t first = c.existing ? 3 : 1;
    // One case asks for SingleThread and is still expected to give every item its own thread.
    for (std::size_t i = 0; i < executor.calls.size(); ++i) {
      EXPECT_EQ(executor.calls[i].thread_id, fmt::format("run_x_it{}", first + i)) << "whatever the policy";
    }
    EXPECT_EQ(on_disk(), run);
  }
}

TEST_F(LoopRunnerTest, AllItemsDoneListsAgainUntilNothingIsPending) {
  using Items = std::vector<std::string>;
  int b_tries = 0;
  items = ScriptedItems({Items{"a", "b"}});
  executor = ScriptedExecutor([&](const ScriptedExecutor::Call& call, std::size_t) -> IterationResult {
    // The counter moves only on requests for b, because && skips the increment for others. Its
    // first try fails and its second succeeds.
    if (call.request == "Fix b" && ++b_tries == 1) return failure("flaky");
    return reply("fixed");
  });
  LoopRun run = drive(items_def(10, AllItemsDone{}));
  EXPECT_EQ(run.state, LoopRunState::Done);
  EXPECT_EQ(items.listed, 3u) << "a second pass for b, then a listing with nothing pending";
  EXPECT_EQ(run.items, (std::vector<LoopItem>{{"a", "done", {1}}, {"b", "done", {2, 3}}}));
}

// A failed listing takes an iteration number although nothing was executed: after two resumed
// iterations it is recorded as 3, with path "enumerate" and the reason in the terminal text.
TEST_F(LoopRunnerTest, AFailedListingEndsTheRunFailedWithItsRecord) {
  items = ScriptedItems({tl::unexpected(std::string("tool missing"))});
  LoopRun run = drive(items_def(5), resumed({1, 2}));
  EXPECT_EQ(run.state, LoopRunState::Failed);
  ASSERT_EQ(run.iterations.size(), 3u);
  EXPECT_EQ(run.iterations[2], (LoopIteration{3, "run_x_it3", {0, "enumerate"}, "enumeration failed: tool missing", ""}));
  EXPECT_TRUE(executor.calls.empty());
}

// Only the exact text {{item}} is replaced. Inner spaces or a missing closing brace leave the
// request as written.
TEST_F(LoopRunnerTest, TheItemPlaceholderIsReplacedEverywhere) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Fix {{item}} and {{item}}", "Fix 42 and 42"}, {"no placeholder", "no placeholder"},
      {"{{item}}", "42"}, {"{{ item }} {{item}", "{{ item }} {{item}"}};
  for (const auto& [request, expected] : cases) {
    LoopDef def = items_def(1);
    def.request = request;
    items = ScriptedItems({std::vector<std::string>{"42"}});
    executor.calls.clear();
    drive(def);
    ASSERT_EQ(executor.calls.size(), 1u);
    EXPECT_EQ(executor.calls[0].request, expected);
  }
}

// Calls drive_loop_run directly because drive() always passes the store. The fixture has still
// opened one, so its runs folder exists and must stay empty.
TEST_F(LoopRunnerTest, WithoutAStoreNothingIsWritten) {
  LoopServices services{executor, judge, items};
  LoopRun run = drive_loop_run(LoopRunInputs{std::nullopt, loop_def(2), kRunId, 7, stop, std::nullopt}, services);
  EXPECT_EQ(run.state, LoopRunState::Done);
  EXPECT_TRUE(std::filesystem::is_empty(store.root / "runs"));
}

}  // namespace
}  // namespace corvane::loops
