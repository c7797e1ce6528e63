/*
 * Exercises the trace context that belongs to the running thread. A scope installs a context when
 * built and brings back the previous one when it ends, so scopes nest like the blocks that hold
 * them. Other threads and pool jobs start without a context unless a TaskContext is captured on
 * the launching side and handed over. The last case shows the effect: a new invocation takes its
 * trace and parent span from the current context, or starts a trace of its own.
 */
#include "invocation/trace.h"

#include <atomic>
#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include "invocation/invocation.h"
#include "runtime/spawn.h"
#include "runtime/task_pool.h"

namespace corvane::invocation {
namespace {

TraceContext context(std::string trace, std::optional<std::string> span = std::nullopt,
                     std::optional<std::string> thread = std::nullopt) {
  return TraceContext{std::move(trace), std::move(span), std::move(thread)};
}

TEST(TraceScopeTest, InnermostScopeIsCurrentAndOuterValueComesBack) {
  EXPECT_FALSE(current_trace_context());
  {
    TraceScope outer(context("trc_outer", std::nullopt, "thread-1"));
    EXPECT_EQ(current_trace_context(), context("trc_outer", std::nullopt, "thread-1"));
    {
      // An inner scope replaces the whole context instead of filling in parts of it, so the trace
      // and thread ids are given again along with the span.
      TraceScope inner(context("trc_outer", "spn_inner", "thread-1"));
      EXPECT_EQ(current_trace_context()->parent_span_id, "spn_inner");
    }
    EXPECT_EQ(current_trace_context(), context("trc_outer", std::nullopt, "thread-1"));
  }
  EXPECT_FALSE(current_trace_context());
}

TEST(TraceScopeTest, ReadsAreIndependentCopies) {
  TraceScope scope(context("trc_a", "spn_a"));
  auto copy = current_trace_context();
  // Changing the returned value must not reach the installed context; the next read still gives
  // the original id.
  copy->trace_id = "changed";
  EXPECT_EQ(current_trace_context()->trace_id, "trc_a");
}

TEST(TraceScopeTest, WithTraceContextRunsTheWorkInsideAndReturnsItsValue) {
  // The value is returned out of the scope, and the context is gone once the call ends.
  const std::string seen = with_trace_context(context("trc_w"), [] { return current_trace_context()->trace_id; });
  EXPECT_EQ(seen, "trc_w");
  EXPECT_FALSE(current_trace_context());
}

TEST(TraceScopeTest, ThreadIdOrDirect) {
  EXPECT_EQ(current_thread_id_or_direct(), "direct");
  struct Row {
    std::optional<std::string> thread;
    std::string expected;
  };
  // The fallback is for a missing thread id alone: an empty string is a value and comes back as it
  // is.
  const Row rows[] = {{std::nullopt, "direct"}, {"", ""}, {"t-42", "t-42"}};
  for (const auto& row : rows) {
    TraceScope scope(context("trc_x", std::nullopt, row.thread));
    EXPECT_EQ(current_thread_id_or_direct(), row.expected);
  }
}

TEST(TraceScopeTest, AnotherThreadSeesNothingUnlessHandedTheContext) {
  TraceScope scope(context("trc_parent", "spn_parent", "thread-1"));
  // Starting with a value makes the check meaningful: it can only turn empty if the thread ran and
  // overwrote it.
  std::optional<TraceContext> unhanded = context("sentinel");
  std::thread([&] { unhanded = current_trace_context(); }).join();
  EXPECT_FALSE(unhanded);

  std::optional<TraceContext> handed;
  // The capture has to happen on this thread. Done inside the new thread, it would find no context
  // to pass on.
  runtime::TaskContext given = runtime::current_task_context();
  std::thread([&, given] {
    runtime::TaskContextScope install(given);
    handed = current_trace_context();
  }).join();
  EXPECT_EQ(handed, context("trc_parent", "spn_parent", "thread-1"));
}

TEST(TraceScopeTest, InterleavedTasksEachSeeOnlyTheirOwnContext) {
  // Two tasks on two threads step in lock-step, so each installs, reads and leaves its scope
  // while the other's scope is live.
  std::barrier step(2);
  // Both threads may add to this, so it is atomic. It is read after both joins.
  std::atomic<int> mismatches{0};
  auto task = [&](std::string trace) {
    step.arrive_and_wait();
    {
      TraceScope scope(context(trace));
      // Waiting here makes sure both scopes are installed before either thread reads. Both threads
      // run the same lambda, so they reach the barrier equally often; a wait on just one path
      // would leave the other thread hanging.
      step.arrive_and_wait();
      if (current_trace_context() != context(trace)) ++mismatches;
      step.arrive_and_wait();
      {
        TraceScope nested(context(trace, "spn_" + trace));
        step.arrive_and_wait();
        if (current_trace_context() != context(trace, "spn_" + trace)) ++mismatches;
      }
      // The nested scope has ended on both threads by now, so each must see its outer context
      // again, without the span.
      step.arrive_and_wait();
      if (current_trace_context() != context(trace)) ++mismatches;
    }
    step.arrive_and_wait();
    if (current_trace_context()) ++mismatches;
  };
  std::thread a(task, "trc_a");
  std::thread b(task, "trc_b");
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(TraceScopeTest, PoolJobsSeeOnlyTheContextTheyAreHanded) {
  // One worker, so both jobs run on the same thread one after the other: the first job's
  // scope must not leak into the second, nor into work the first spawns without handing on.
  runtime::TaskPool pool(1);
  runtime::TaskContext with_a;
  with_a.trace = context("trc_a", "spn_a", "thread-a");
  std::optional<TraceContext> seen_spawned = context("sentinel");
  std::optional<TraceContext> seen_handed;
  // The job itself is handed `with_a`, which is what its own read returns. Both nested tasks are
  // joined before the job ends, so their results are written by then.
  auto first = pool.submit("job-a", with_a, [&] {
    auto seen = current_trace_context();
    // Nested work: without a context it starts empty; handed the current one, it joins the trace.
    runtime::spawn("nested-bare", {}, [&](std::stop_token) { seen_spawned = current_trace_context(); }).join();
    runtime::spawn("nested-handed", runtime::current_task_context(), [&](std::stop_token) {
      seen_handed = current_trace_context();
    }).join();
    return seen;
  });
  auto second = pool.submit("job-b", {}, [] { return current_trace_context(); });
  // get() waits for the first job, which must come before the two captured results are read below.
  EXPECT_EQ(first.get(), context("trc_a", "spn_a", "thread-a"));
  EXPECT_FALSE(second.get());
  EXPECT_FALSE(seen_spawned);
  EXPECT_EQ(seen_handed, context("trc_a", "spn_a", "thread-a"));
}

TEST(TraceScopeTest, ScopeOpenedInsideAPoolJobIsGoneForTheNextJob) {
  runtime::TaskPool pool(1);
  auto inside = pool.submit("scoped", {}, [] {
    // The return value is copied while the scope is still open, so the caller gets the context
    // even though the scope ends with the job.
    TraceScope scope(context("trc_job"));
    return current_trace_context();
  });
  auto after = pool.submit("plain", {}, [] { return current_trace_context(); });
  EXPECT_EQ(inside.get(), context("trc_job"));
  EXPECT_FALSE(after.get());
}

TEST(TraceScopeTest, ReadingDuringThreadTeardownGivesNone) {
  struct Probe {
    std::atomic<int>* result;
    ~Probe() {
      // Runs after the context slot of this thread was destroyed.
      TraceScope late(context("trc_late"));
      *result = current_trace_context() ? 1 : 2;
    }
  };
  std::atomic<int> result{0};
  std::thread([&] {
    // The order matters: thread_local objects are destroyed in reverse order of construction, so
    // the probe must exist before the scope first uses this thread's context slot. Its destructor
    // then runs last.
    thread_local Probe probe{nullptr};
    probe.result = &result;
    TraceScope scope(context("trc_live"));
  }).join();
  // 2 means the late read found no context, 1 that it found one, and 0 that the destructor never
  // stored a result.
  EXPECT_EQ(result.load(), 2);
}

TEST(InvocationTraceTest, CreateJoinsTheCurrentTraceOrStartsOne) {
  const Principal principal{"thread-1", "cli"};
  {
    TraceScope scope(context("trc_chain", "spn_running", "thread-1"));
    auto inside = Invocation::create(principal, TargetKind::Model, {"role:chat", "stream"}, nullptr);
    EXPECT_EQ(inside.trace_id, "trc_chain");
    EXPECT_EQ(inside.parent_span_id, "spn_running");
  }
  {
    // A context without a span still passes on its trace id, but the invocation then has no
    // parent.
    TraceScope root(context("trc_root"));
    auto at_root = Invocation::create(principal, TargetKind::Model, {"role:chat", "stream"}, nullptr);
    EXPECT_EQ(at_root.trace_id, "trc_root");
    EXPECT_FALSE(at_root.parent_span_id);
  }
  auto outside = Invocation::create(principal, TargetKind::Worker, {"w", "run"}, json::Value{{"a", 1}});
  EXPECT_TRUE(outside.trace_id.starts_with("trc_"));
  // 30 is the 4-character prefix plus a 26-character body.
  EXPECT_EQ(outside.trace_id.size(), 30u);
  EXPECT_FALSE(outside.parent_span_id);
  EXPECT_TRUE(outside.invocation_id.starts_with("ivc_"));
  EXPECT_EQ(outside.invocation_id.size(), 30u);
  EXPECT_EQ(outside.payload, (json::Value{{"a", 1}}));
  EXPECT_TRUE(outside.provenance.empty());
  EXPECT_EQ(outside.grants, Grants{});
  EXPECT_TRUE(outside.headers.empty());
  // With no scope open, nothing links two invocations, so each starts its own trace.
  auto another = Invocation::create(principal, TargetKind::Worker, {"w", "run"}, nullptr);
  EXPECT_NE(another.trace_id, outside.trace_id);
}

}  // namespace
}  // namespace corvane::invocation
