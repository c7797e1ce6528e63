/*
 * Runs hand-made chain entries through run_chain_stage and checks what comes back, what goes to
 * the sink and what is not run at all. Synchronous and sampled policies answer in the StageResult,
 * while asynchronous ones normally go through an AsyncEvalQueue, whose worker reports to a
 * VerdictSink later. Tests therefore poll with eventually before they look at the sink. Anything
 * an evaluator or sink refers to has to outlive the queue, because its destructor joins the
 * worker.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "chain_fixtures.h"
#include "invocation/chain/async_eval_queue.h"
#include "invocation/chain/builtin/posture_stub.h"
#include "invocation/chain/evaluator_chain.h"
#include "invocation/chain/verdict_sink.h"
#include "invocation/journal/invocation_journal.h"
#include "invocation/trace.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace corvane::invocation::chain {
namespace {

using namespace testing;
using corvane::testing::eventually;

// Queue workers call record() while the test thread reads, so both take the mutex. A test that
// reads recorded directly has to hold it as well, and must not call size() meanwhile, since the
// mutex is not recursive.
struct RecordingSink final : VerdictSink {
  void record(std::string_view invocation_id, const Verdict& verdict) override {
    std::lock_guard lock(mutex);
    // The id arrives as a view, so it is copied into a string that can outlast the call.
    recorded.emplace_back(std::string(invocation_id), verdict);
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return recorded.size();
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, Verdict>> recorded;
};

// A gate an evaluator waits at until the test opens it.
struct Gate {
  // opened is not reset, so opening twice is harmless and a waiter that arrives after open()
  // passes straight through.
  void open() {
    {
      std::lock_guard lock(mutex);
      opened = true;
    }
    changed.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    // Set under the same lock before waiting, so once was_entered() returns true the evaluator is
    // known to be occupying its thread.
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return opened; });
  }
  bool was_entered() {
    std::lock_guard lock(mutex);
    return entered;
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
  bool entered = false;
};

// Member order matters. The context is built from the invocation and payload above it, and the
// queue comes last so that it is destroyed first, joining its worker while the sink still exists.
struct StageFixture {
  Invocation invocation = make_invocation();
  json::Value payload = json::Value{{"text", "hello"}};
  EvalContext context{invocation, payload, ChainStage::Input};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  AsyncEvalQueue queue{8};

  StageResult run(const std::vector<ChainEntry>& entries) {
    std::shared_ptr<VerdictSink> as_sink = sink;
    return run_chain_stage(entries, context, as_sink, queue);
  }
};

TEST(ChainRun, EntriesRunInOrderAndABlockStopsTheStage) {
  StageFixture stage;
  auto last = answering(Verdict{{}, 0, GuardAction::Flag, "never"});
  std::vector<ChainEntry> entries;
  entries.push_back(sync_entry(make_policy("p-pass"), answering(Verdict{})));
  // The evaluator's own id and tier are overwritten: "ignored" and 0 come back as p-flag and 1.
  entries.push_back(sync_entry(make_policy("p-flag"), answering(Verdict{"ignored", 0, GuardAction::Flag, "odd"})));
  entries.push_back(sync_entry(make_policy("floor:secret-egress", GuardAction::Block, false, policy::PolicyMode::Sync, 1),
                               answering(Verdict{{}, 0, GuardAction::Block, "secret"})));
  entries.push_back(sync_entry(make_policy("p-after"), last));

  auto result = stage.run(entries);
  ASSERT_TRUE(result.blocked());
  // The passing entry leaves no trace, and the blocking verdict is listed as well as reported in
  // result.block.
  EXPECT_EQ(result.verdicts, (std::vector<Verdict>{{"p-flag", 1, GuardAction::Flag, "odd"},
                                                   {"floor:secret-egress", 1, GuardAction::Block, "secret"}}));
  EXPECT_EQ(*result.block, (StageBlock{"floor:secret-egress", "secret",
                                       "remove the resolved secret value from the outbound payload; reference it "
                                       "as ${ENV} instead"}));
  // The entry after the block was not even called, so its silence does not come from a dropped
  // verdict.
  EXPECT_EQ(last->calls.load(), 0);

  auto empty = stage.run({});
  EXPECT_FALSE(empty.blocked());
  EXPECT_TRUE(empty.verdicts.empty());
}

TEST(ChainRun, VerdictsTakeThePolicysIdTierAndAction) {
  auto model = [](Verdict verdict) {
    return std::make_shared<ScriptedModelEvaluator>(
        1000, [verdict](const json::Value&, std::stop_token) { return EvaluationResult(verdict); });
  };
  // A synchronous objection takes the policy's action whatever it answered. From a model evaluator
  // only Block gives way to the policy's action, while Flag and Redact stand: Block under a Flag
  // policy is recorded as Flag, but Flag under a Block policy stays Flag. An evaluator's own Pass
  // records nothing, whereas an objection under a Pass policy is recorded as Pass.
  const struct {
    bool is_model;
    GuardAction answered;
    GuardAction policy_action;
    std::optional<GuardAction> recorded;
  } rows[] = {
      {false, GuardAction::Flag, GuardAction::Block, GuardAction::Block},
      {true, GuardAction::Flag, GuardAction::Block, GuardAction::Flag},
      {true, GuardAction::Block, GuardAction::Flag, GuardAction::Flag},
      {true, GuardAction::Block, GuardAction::Block, GuardAction::Block},
      {true, GuardAction::Redact, GuardAction::Flag, GuardAction::Redact},
      {false, GuardAction::Block, GuardAction::Pass, GuardAction::Pass},
      {false, GuardAction::Pass, GuardAction::Block, std::nullopt},
      {true, GuardAction::Pass, GuardAction::Block, std::nullopt},
  };
  for (const auto& row : rows) {
    StageFixture stage;
    // Tier 2 here against tier 0 in the policy shows which of the two is recorded.
    Verdict answer{"evaluator-set", 2, row.answered, "why"};
    policy::StagePolicy policy = make_policy("p", row.policy_action, true, policy::PolicyMode::Sync, 0);
    std::vector<ChainEntry> entries;
    entries.push_back(row.is_model ? model_entry(policy, model(answer)) : sync_entry(policy, answering(answer)));
    auto result = stage.run(entries);
    if (!row.recorded) {
      EXPECT_TRUE(result.verdicts.empty());
      continue;
    }
    ASSERT_EQ(result.verdicts.size(), 1u);
    EXPECT_EQ(result.verdicts[0], (Verdict{"p", 0, *row.recorded, "why"})) << row.is_model;
    EXPECT_EQ(result.blocked(), *row.recorded == GuardAction::Block);
  }
}

TEST(ChainRun, FailuresBecomeFailureVerdictsByStance) {
  auto failing = std::make_shared<ScriptedEvaluator>([](EvalContext&) { return EvaluationResult(tl::unexpected(std::string("boom"))); });
  // The exception must not escape the stage. Its text "x" does not appear in the verdict, which
  // carries a fixed message instead.
  auto throwing = std::make_shared<ScriptedEvaluator>([](EvalContext&) -> EvaluationResult { throw std::runtime_error("x"); });
  auto stub = std::make_shared<builtin::PostureStubEvaluator>();
  const struct {
    std::shared_ptr<const ChainEvaluator> evaluator;
    bool fail_open;
    Verdict verdict;
  } rows[] = {
      {failing, true, {"p", 1, GuardAction::Flag, "evaluator failure: boom"}},
      {failing, false, {"p", 1, GuardAction::Block, "evaluator failure: boom"}},
      {throwing, true, {"p", 1, GuardAction::Flag, "evaluator failure: evaluator panicked"}},
      {throwing, false, {"p", 1, GuardAction::Block, "evaluator failure: evaluator panicked"}},
      {stub, true, {"p", 1, GuardAction::Flag, "evaluator failure: unknown evaluator"}},
      {stub, false, {"p", 1, GuardAction::Block, "evaluator failure: unknown evaluator"}},
  };
  for (const auto& row : rows) {
    StageFixture stage;
    std::vector<ChainEntry> entries;
    // The policy's action is Redact on purpose, since no expected verdict carries it: after a
    // failure fail_open alone decides, giving Flag when true and Block when false.
    entries.push_back(sync_entry(make_policy("p", GuardAction::Redact, row.fail_open), row.evaluator));
    auto result = stage.run(entries);
    EXPECT_EQ(result.verdicts, std::vector<Verdict>{row.verdict});
    EXPECT_EQ(result.blocked(), !row.fail_open);
  }
}

TEST(ChainRun, ModelEvaluatorOverBudgetTimesOutAndItsLateAnswerIsDropped) {
  StageFixture stage;
  std::atomic<bool> stop_seen{false};
  std::atomic<bool> answered_late{false};
  auto slow = std::make_shared<ScriptedModelEvaluator>(30, [&](const json::Value&, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // The predicate is constantly false, so the wait ends only on a stop request or after two
    // seconds. With a budget of 30 ms, the stop should come long before that.
    cv.wait_for(lock, stop, std::chrono::seconds(2), [] { return false; });
    // Stored before answered_late, so a test thread that sees the late answer also sees the final
    // value of stop_seen.
    stop_seen = stop.stop_requested();
    answered_late = true;
    return EvaluationResult(Verdict{{}, 2, GuardAction::Block, "late"});
  });
  std::vector<ChainEntry> entries;
  entries.push_back(model_entry(make_policy("guard", GuardAction::Block, true, policy::PolicyMode::Sync, 2), slow));
  auto started = std::chrono::steady_clock::now();
  auto result = stage.run(entries);
  // The bound lies below the evaluator's two seconds, so a stage that waited for the evaluator to
  // run its full time would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  // The policy would block, but a timeout counts as a failure and this policy fails open, so the
  // verdict is Flag.
  EXPECT_EQ(result.verdicts,
            (std::vector<Verdict>{{"guard", 2, GuardAction::Flag, "evaluator failure: guardrail-unavailable: timeout"}}));
  EXPECT_FALSE(result.blocked());
  // On a loaded machine the job may not have started before the budget ran out, and then it
  // never runs; when it did run, it saw the stop and its answer went nowhere.
  if (eventually([&] { return answered_late.load(); }, std::chrono::seconds(3))) {
    EXPECT_TRUE(stop_seen);
  }
  // The late Block reaches neither the result nor the sink.
  EXPECT_EQ(stage.sink->size(), 0u);
}

TEST(ChainRun, SamplingRunsTheShareOfEligibleInvocationsFromTheSeed) {
  const struct {
    float rate;
    std::vector<bool> runs;  // per invocation, eight in a row
  } rows[] = {
      {0.0F, {false, false, false, false, false, false, false, false}},
      {0.0004F, {false, false, false, false, false, false, false, false}},
      {1.0F, {true, true, true, true, true, true, true, true}},
      // the seed of "sampled" is 113: the counter reaches 863 on the fourth invocation
      {0.25F, {false, false, false, true, false, false, false, true}},
  };
  for (const auto& row : rows) {
    // A new entry is made for each rate, so every row starts from the seed, and it is kept for all
    // eight calls, so the counter carries over between them.
    StageFixture stage;
    policy::StagePolicy policy = make_policy("sampled", GuardAction::Flag, true, policy::PolicyMode::Sampled);
    policy.sample_rate = row.rate;
    auto evaluator = answering(Verdict{{}, 0, GuardAction::Flag, "hit"});
    std::vector<ChainEntry> entries;
    entries.push_back(sync_entry(policy, evaluator));
    std::vector<bool> runs;
    for (int i = 0; i < 8; ++i) {
      int before = evaluator->calls.load();
      stage.run(entries);
      // The count is read as soon as the stage returns, which works because a sampled policy is
      // evaluated within the stage and not on the queue.
      runs.push_back(evaluator->calls.load() > before);
    }
    EXPECT_EQ(runs, row.runs) << row.rate;
  }
}

TEST(ChainRun, InvocationRejectedBySelectorDoesNotMoveTheCounter) {
  policy::StagePolicy policy = make_policy("sampled", GuardAction::Flag, true, policy::PolicyMode::Sampled);
  policy.sample_rate = 0.25F;
  // The Mcp target below is just "fs" and still matches, so the prefix is compared with a name
  // that includes the target's kind.
  policy.applies_to = invocation::policy::PolicyMatcher(policy::PolicyMatcher::TargetPrefix{"mcp:"});
  auto evaluator = answering(Verdict{{}, 0, GuardAction::Flag, "hit"});
  std::vector<ChainEntry> entries;
  entries.push_back(sync_entry(policy, evaluator));
  auto sink = std::make_shared<RecordingSink>();
  AsyncEvalQueue queue(4);
  auto run = [&](Invocation invocation) {
    json::Value payload = json::Value::object();
    EvalContext context{invocation, payload, ChainStage::Input};
    std::shared_ptr<VerdictSink> as_sink = sink;
    run_chain_stage(entries, context, as_sink, queue);
  };
  for (int i = 0; i < 5; ++i) run(make_invocation(TargetKind::Model, "role:chat"));
  // Five rejected invocations leave the counter at its seed. Had they counted, it would stand at
  // 1363.
  EXPECT_EQ(entries[0].sample_counter.load(), 113u);
  for (int i = 0; i < 4; ++i) run(make_invocation(TargetKind::Mcp, "fs"));
  // Four accepted invocations add 4 × 250 to 113, and the one crossing of 1000 gives the single
  // evaluator call. The policy's classes list only Model, yet Mcp invocations count: classes
  // matter when a chain is built, not when its entries run.
  EXPECT_EQ(entries[0].sample_counter.load(), 1113u);
  EXPECT_EQ(evaluator->calls.load(), 1);
}

TEST(ChainRun, AsyncPolicyReportsToTheSinkAndNeverJoinsTheResult) {
  StageFixture stage;
  auto failing = std::make_shared<ScriptedEvaluator>([](EvalContext& context) {
    // Returning the payload as the error text makes the job's view of it visible in the recorded
    // detail.
    return EvaluationResult(tl::unexpected(json::to_compact(context.payload)));
  });
  std::vector<ChainEntry> entries;
  entries.push_back(sync_entry(make_policy("async-closed", GuardAction::Block, false, policy::PolicyMode::Async), failing));
  auto result = stage.run(entries);
  // The policy is fail-closed and its verdict is Block, but it is reached on the worker, so it
  // cannot stop the stage.
  EXPECT_FALSE(result.blocked());
  EXPECT_TRUE(result.verdicts.empty());
  ASSERT_TRUE(eventually([&] { return stage.sink->size() == 1; }));
  std::lock_guard lock(stage.sink->mutex);
  EXPECT_EQ(stage.sink->recorded[0].first, stage.invocation.invocation_id);
  // The job saw the stage payload in its snapshot.
  EXPECT_EQ(stage.sink->recorded[0].second,
            (Verdict{"async-closed", 1, GuardAction::Block, R"(evaluator failure: {"text":"hello"})"}));
}

TEST(ChainRun, FullQueueShedsFailOpenJobsAndEvaluatesFailClosedOnesInPlace) {
  Gate gate;
  auto blocking = std::make_shared<ScriptedEvaluator>([&](EvalContext&) {
    gate.wait();
    return EvaluationResult(Verdict{});
  });
  auto objecting = answering(Verdict{{}, 0, GuardAction::Flag, "objection"});
  auto sink = std::make_shared<RecordingSink>();
  AsyncEvalQueue queue(1);
  // Declared after the queue and therefore destroyed before it. Without this, a failed ASSERT
  // would return with the gate shut, and the queue would wait for its worker forever.
  struct OpenOnExit {
    Gate& gate;
    ~OpenOnExit() { gate.open(); }  // before the queue joins its worker
  } open_on_exit{gate};
  // Invocation, payload and entries end with this call while the job may still be queued, so a job
  // has to work on copies of its own.
  auto run = [&](const policy::StagePolicy& policy, std::shared_ptr<const ChainEvaluator> evaluator) {
    Invocation invocation = make_invocation();
    json::Value payload = json::Value::object();
    EvalContext context{invocation, payload, ChainStage::Input};
    std::vector<ChainEntry> entries;
    entries.push_back(sync_entry(policy, std::move(evaluator)));
    std::shared_ptr<VerdictSink> as_sink = sink;
    return run_chain_stage(entries, context, as_sink, queue);
  };
  policy::StagePolicy open_policy = make_policy("async-open", GuardAction::Block, true, policy::PolicyMode::Async);
  policy::StagePolicy closed_policy = make_policy("async-closed", GuardAction::Block, false, policy::PolicyMode::Async);

  run(open_policy, blocking);  // taken by the worker, which then waits at the gate
  // The first job has to leave the queue before the next is submitted. Otherwise it could still
  // hold the only slot, and the second job would be shed instead of queued.
  ASSERT_TRUE(eventually([&] { return gate.was_entered(); }));
  run(open_policy, objecting);  // fills the queue
  // Nothing tells the caller that this job was shed. It is dropped without being evaluated, as the
  // call count below confirms.
  auto shed = run(open_policy, objecting);
  EXPECT_TRUE(shed.verdicts.empty());
  // A fail-closed policy may not be skipped, so with the queue full it is evaluated on the calling
  // thread. Its verdict then joins the result and can block, unlike one from the queue.
  auto in_place = run(closed_policy, objecting);
  ASSERT_TRUE(in_place.blocked());
  EXPECT_EQ(in_place.verdicts, (std::vector<Verdict>{{"async-closed", 1, GuardAction::Block, "objection"}}));
  EXPECT_EQ(objecting->calls.load(), 1);  // only the in-place one so far

  gate.open();
  // One record is expected in total: the gated evaluator passed, the shed job did not run, and the
  // in-place verdict went into the result instead.
  ASSERT_TRUE(eventually([&] { return sink->size() == 1; }));  // the queued job, after the gate
  EXPECT_EQ(objecting->calls.load(), 2);
}

TEST(ChainRun, JournalSinkRecordsAsyncFlagsUnderUntrackedWithoutTrace) {
  // Directory, journal, sink and queue are declared in order of dependence, so destruction stops
  // the worker before it removes what the worker writes to.
  corvane::testing::TempDir temp;
  journal::JournalOptions options;
  options.resolve_directory = [&] { return temp.path(); };
  journal::InvocationJournal journal(options);
  auto sink = std::make_shared<JournalVerdictSink>(journal);
  AsyncEvalQueue queue(4);
  std::vector<ChainEntry> entries;
  entries.push_back(sync_entry(make_policy("async-flag", GuardAction::Flag, true, policy::PolicyMode::Async),
                               answering(Verdict{{}, 0, GuardAction::Flag, "looks odd"})));
  entries.push_back(sync_entry(make_policy("async-pass", GuardAction::Flag, true, policy::PolicyMode::Async),
                               answering(Verdict{})));
  Invocation invocation = make_invocation();
  json::Value payload = json::Value::object();
  // The trace context covers only the calling thread. The worker that records the verdict has
  // none, so the entry lands under "untracked" even though the stage ran for thread-1.
  with_trace_context(TraceContext{"trc_main", std::nullopt, "thread-1"}, [&] {
    EvalContext context{invocation, payload, ChainStage::Input};
    std::shared_ptr<VerdictSink> as_sink = sink;
    run_chain_stage(entries, context, as_sink, queue);
  });
  ASSERT_TRUE(eventually([&] { return !journal.thread_entries("untracked").empty(); }));
  // Leaves time for a wrongly recorded Pass from async-pass to turn up, so that the count of one
  // below means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto entries_written = journal.thread_entries("untracked");
  ASSERT_EQ(entries_written.size(), 1u);
  EXPECT_EQ(entries_written[0].trace_id, std::nullopt);
  EXPECT_EQ(std::get<VerdictEvent>(entries_written[0].event),
            (VerdictEvent{invocation.invocation_id, Verdict{"async-flag", 1, GuardAction::Flag, "looks odd"}}));
  EXPECT_TRUE(journal.thread_entries("thread-1").empty());
  EXPECT_EQ(journal.flag_notice("untracked"), "\u2691 async-flag \u2014 see the journal");

  // Inside a chain the sink files under the chain's thread and trace.
  with_trace_context(TraceContext{"trc_main", std::nullopt, "thread-1"},
                     [&] { sink->record("ivc_x", Verdict{"floor:meter", 0, GuardAction::Flag, "{}"}); });
  auto own = journal.thread_entries("thread-1");
  // The journal held nothing for thread-1 a moment ago, so this single entry comes from the direct
  // record() call.
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].trace_id, "trc_main");
}

}  // namespace
}  // namespace corvane::invocation::chain
