/*
 * Drives a circuit breaker through its whole cycle on a clock the tests move by hand, so open
 * times of minutes pass without waiting. Outcomes go in through record, or through a permit from
 * admit, and check answers with a decision plus the milliseconds left. A check is not a plain
 * read: once the open time has run out, it hands the caller the probe, and that probe's outcome
 * decides whether the circuit closes or opens for longer. Each test builds its own breaker, so no
 * circuit state carries over. The last two tests cover classification of outcomes and the text
 * shown for an open circuit.
 */
#include "invocation/gateway/breaker.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>

#include <gtest/gtest.h>

#include "core/seams.h"

namespace corvane::invocation {
namespace {

using Decision = gateway::CircuitAdmission::Decision;

// Wall clock under the test's control, in milliseconds since the epoch.
class FakeClock {
 public:
  // The seam's lambda holds its own shared_ptr to the same counter, so advance is seen by the next
  // clock read. now_ must be declared before seams_, because members are initialised in
  // declaration order and the lambda copies now_.
  FakeClock()
      : now_(std::make_shared<std::int64_t>(1'700'000'000'000)),
        seams_(SeamOverrides{.wall_now = [now = now_] {
          return std::chrono::system_clock::time_point(std::chrono::milliseconds(*now));
        }}) {}
  void advance(std::int64_t ms) { *now_ += ms; }

 private:
  std::shared_ptr<std::int64_t> now_;
  ScopedSeams seams_;
};

constexpr TargetKind kKind = TargetKind::Mcp;
constexpr std::string_view kKey = "github";

// Comparisons cover the wait as well as the decision: reject(1) and reject(20000) are different
// answers, and Allow and Probe are expected with a wait of 0.
gateway::CircuitAdmission reject(std::uint64_t ms) { return {Decision::Reject, ms}; }
const gateway::CircuitAdmission kAllow{Decision::Allow, 0};
const gateway::CircuitAdmission kProbe{Decision::Probe, 0};

// Leaves the shared circuit open for 20000 ms from the current fake time. Tests that need a probe
// therefore advance the clock by exactly that much next.
void trip(gateway::CircuitBreaker& breaker) {
  for (int i = 0; i < 3; ++i) breaker.record(kKind, kKey, gateway::CallClass::Failure);
}

TEST(CircuitBreaker, ThreeFailuresTripByTheConsecutiveRule) {
  FakeClock clock;
  gateway::CircuitBreaker breaker;
  breaker.record(kKind, kKey, gateway::CallClass::Failure);
  breaker.record(kKind, kKey, gateway::CallClass::Failure);
  EXPECT_EQ(breaker.check(kKind, kKey), kAllow);
  breaker.record(kKind, kKey, gateway::CallClass::Failure);
  EXPECT_EQ(breaker.check(kKind, kKey), reject(20000));
  // One millisecond before the end the circuit still refuses, with 20000 - 19999 = 1 left. The
  // boundary itself belongs to the probe.
  clock.advance(19999);
  EXPECT_EQ(breaker.check(kKind, kKey), reject(1));
  clock.advance(1);
  // This check takes the probe slot, so the identical call below gets a refusal with a full 20000
  // ms wait instead of a second probe.
  EXPECT_EQ(breaker.check(kKind, kKey), kProbe);
  EXPECT_EQ(breaker.check(kKind, kKey), reject(20000));  // a second caller while the probe runs
}

TEST(CircuitBreaker, SlowCallsTripByRatioWithoutConsecutiveFailures) {
  FakeClock clock;
  gateway::CircuitBreaker breaker;
  const gateway::CallClass calls[] = {gateway::CallClass::Success, gateway::CallClass::Slow, gateway::CallClass::Success, gateway::CallClass::Slow};
  for (gateway::CallClass call : calls) breaker.record(kKind, kKey, call);
  // Two slow calls out of four, 2/4 = 0.5, leave the circuit closed. The fifth call brings the
  // trip.
  EXPECT_EQ(breaker.check(kKind, kKey), kAllow);
  breaker.record(kKind, kKey, gateway::CallClass::Slow);  // 3/5 = 0.6
  // A slow call does not add to the failure run, so this zero shows that the refusal below came
  // from the ratio.
  EXPECT_EQ(breaker.circuit(kKind, kKey)->copy().consecutive_failures, 0u);
  EXPECT_EQ(breaker.check(kKind, kKey).decision, Decision::Reject);
}

TEST(CircuitBreaker, WindowsResetButFailureRunsDoNot) {
  FakeClock clock;
  gateway::CircuitBreaker breaker;
  // Each gap of 30001 ms starts a new window, so the six calls, three of them slow, are never
  // weighed together. The count left at the end is the last call's alone.
  for (int i = 0; i < 6; ++i) {
    breaker.record(kKind, kKey, i % 2 == 0 ? gateway::CallClass::Slow : gateway::CallClass::Success);
    clock.advance(30001);
  }
  gateway::Circuit circuit = breaker.circuit(kKind, kKey)->copy();
  EXPECT_EQ(circuit.calls, 1u);
  EXPECT_EQ(circuit.state, gateway::CircuitState::Closed);
  // The failures lie 60000 ms apart, each in a fresh window, yet the run of three still trips the
  // circuit.
  for (int i = 0; i < 3; ++i) {
    breaker.record(kKind, kKey, gateway::CallClass::Failure);
    clock.advance(60000);
  }
  // The stored state stays Open although 60000 ms have passed since the trip. Reading a copy of
  // the circuit does not start a probe as check does.
  EXPECT_EQ(breaker.circuit(kKind, kKey)->copy().state, gateway::CircuitState::Open);
}

TEST(CircuitBreaker, FailedProbesDoubleTheOpenTimeUpToTheCap) {
  FakeClock clock;
  gateway::CircuitBreaker breaker;
  trip(breaker);
  std::uint64_t open_for = 20000;
  // Each failed probe doubles the previous open time: 20000 gives 40000, then 80000 and 160000.
  // The next doubling would be 320000 and is held at 300000, where it stays.
  for (std::uint64_t expected : {40000, 80000, 160000, 300000, 300000}) {
    clock.advance(static_cast<std::int64_t>(open_for));
    // An assertion that stops the test, because the failure recorded next counts as a probe result
    // only if this check handed out the probe.
    ASSERT_EQ(breaker.check(kKind, kKey), kProbe);
    breaker.record(kKind, kKey, gateway::CallClass::Failure);
    EXPECT_EQ(breaker.check(kKind, kKey), reject(expected));
    open_for = expected;
  }
}

TEST(CircuitBreaker, TwoSuccessfulProbesClose) {
  FakeClock clock;
  gateway::CircuitBreaker breaker;
  trip(breaker);
  clock.advance(20000);
  ASSERT_EQ(breaker.check(kKind, kKey), kProbe);
  breaker.record(kKind, kKey, gateway::CallClass::Success);
  ASSERT_EQ(breaker.check(kKind, kKey), kProbe);  // zero open time: next probe at once
  breaker.record(kKind, kKey, gateway::CallClass::Success);
  // Equality with a fresh Circuit means that closing wipes the counters, the failure run and the
  // open time together, so a later trip starts again from the base time.
  EXPECT_EQ(breaker.circuit(kKind, kKey)->copy(), gateway::Circuit{});
  EXPECT_EQ(breaker.check(kKind, kKey), kAllow);
}

TEST(CircuitBreaker, SuccessThenFailedProbeReopensForDoubledBase) {
  FakeClock clock;
  gateway::CircuitBreaker breaker;
  trip(breaker);
  clock.advance(20000);
  ASSERT_EQ(breaker.check(kKind, kKey), kProbe);
  breaker.record(kKind, kKey, gateway::CallClass::Success);
  ASSERT_EQ(breaker.check(kKind, kKey), kProbe);
  // A slow probe counts as a failed one. The success before it had cut the open time to zero, yet
  // the new time is 2 * 20000 = 40000, so doubling starts from the base and not from that zero.
  breaker.record(kKind, kKey, gateway::CallClass::Slow);
  EXPECT_EQ(breaker.check(kKind, kKey), reject(40000));
}

TEST(CircuitBreaker, AbandonedProbeCountsAsFailureAndTheCircuitRecovers) {
  FakeClock clock;
  gateway::CircuitBreaker breaker;
  trip(breaker);
  clock.advance(20000);
  {
    // The permit must be destroyed before the next check outside this block. Its destructor
    // reports the unrecorded probe as a failure, which doubles 20000 to 40000; otherwise the slot
    // would stay taken.
    gateway::CircuitPermit probe = breaker.admit(kKind, kKey);
    ASSERT_EQ(probe.admission(), kProbe);
    EXPECT_EQ(breaker.check(kKind, kKey).decision, Decision::Reject);
  }  // denied, suspended or abandoned: never recorded
  EXPECT_EQ(breaker.check(kKind, kKey), reject(40000));
  clock.advance(40000);
  // Two successful probes are needed to close, and the second is available without moving the
  // clock. Each permit ends with its iteration, already recorded, so its destructor adds no
  // failure.
  for (int i = 0; i < 2; ++i) {
    gateway::CircuitPermit probe = breaker.admit(kKind, kKey);
    ASSERT_EQ(probe.admission(), kProbe);
    probe.record(gateway::CallClass::Success);
  }
  EXPECT_EQ(breaker.check(kKind, kKey), kAllow);

  // A recorded probe is not counted twice, and an ordinary permit never records by itself.
  { gateway::CircuitPermit allowed = breaker.admit(kKind, kKey); }
  EXPECT_EQ(breaker.circuit(kKind, kKey)->copy(), gateway::Circuit{});
}

TEST(CircuitBreaker, ConcurrentCallersNeverBothBecomeTheProbe) {
  FakeClock clock;
  gateway::CircuitBreaker breaker;
  trip(breaker);
  clock.advance(20000);
  std::atomic<int> probes{0};
  std::vector<std::thread> callers;
  // All eight threads ask after the open time has run out. The expected count is exactly one, so
  // zero probes would fail the test too.
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      if (breaker.check(kKind, kKey).decision == Decision::Probe) ++probes;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(probes.load(), 1);
}

TEST(CircuitBreaker, CircuitsAreSeparatePerKindAndSnapshotSortsByKey) {
  FakeClock clock;
  gateway::CircuitBreaker breaker;
  breaker.record(TargetKind::Search, "https://b.example/", gateway::CallClass::Failure);
  breaker.record(TargetKind::Cell, "a-cell", gateway::CallClass::Success);
  breaker.record(TargetKind::Mcp, "a-cell", gateway::CallClass::Slow);
  auto lines = breaker.snapshot();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].key, "a-cell");
  EXPECT_EQ(lines[1].key, "a-cell");
  // The two equal keys are told apart by kind, and their order between themselves is left open.
  // The Search line comes last because its key sorts after "a-cell".
  EXPECT_NE(lines[0].kind, lines[1].kind);
  EXPECT_EQ(lines[2], (gateway::CircuitSnapshot{TargetKind::Search, "https://b.example/", 1, 1}));
}

TEST(CircuitBreaker, CountsOfOneCircuitMatchItsSnapshotLine) {
  FakeClock clock;
  gateway::CircuitBreaker breaker;
  breaker.record(TargetKind::Mcp, "github", gateway::CallClass::Failure);
  breaker.record(TargetKind::Mcp, "github", gateway::CallClass::Success);
  breaker.record(TargetKind::Cell, "github", gateway::CallClass::Success);
  EXPECT_EQ(breaker.counts(TargetKind::Mcp, "github"),
            (gateway::CircuitSnapshot{TargetKind::Mcp, "github", 2, 1}));
  EXPECT_EQ(breaker.counts(TargetKind::Cell, "github"),
            (gateway::CircuitSnapshot{TargetKind::Cell, "github", 1, 0}));
  // Asking does not create a circuit.
  EXPECT_EQ(breaker.counts(TargetKind::Search, "github"), std::nullopt);
  // Two circuits exist for the one key, Mcp and Cell. The Search query above returned nullopt
  // without adding a third.
  EXPECT_EQ(breaker.circuit_count(), 2u);
}

TEST(CircuitBreaker, MapStaysBoundedAndKeepsOpenCircuits) {
  FakeClock clock;
  gateway::CircuitBreaker breaker(4);
  trip(breaker);
  // Twenty new keys go into a map limited to 4. The clock moves 620000 ms in total, far past the
  // tripped circuit's 20000, and that circuit must still be kept as Open.
  for (int i = 0; i < 20; ++i) {
    breaker.record(TargetKind::Search, "https://x/" + std::to_string(i), gateway::CallClass::Success);
    clock.advance(31000);
  }
  EXPECT_LE(breaker.circuit_count(), 4u);
  EXPECT_EQ(breaker.circuit(kKind, kKey)->copy().state, gateway::CircuitState::Open);
}

TEST(CircuitBreaker, ClassifiesCallsByOutcomeAndSlowThreshold) {
  struct Row {
    TargetKind kind;
    OutcomeVariant variant;
    std::uint64_t ms;
    std::optional<gateway::CallClass> expected;
  };
  // For a connector the slow limit is exclusive: 10000 ms is a success and 10001 is slow. The
  // worker row stays a success at 10'000'000 ms. nullopt marks outcomes that say nothing about the
  // target's health, so callers have nothing to record.
  const Row rows[] = {
      {TargetKind::Connector, OutcomeVariant::Ok, 10001, gateway::CallClass::Slow},
      {TargetKind::Connector, OutcomeVariant::Ok, 10000, gateway::CallClass::Success},
      {TargetKind::Worker, OutcomeVariant::Ok, 10'000'000, gateway::CallClass::Success},
      {TargetKind::Model, OutcomeVariant::Timeout, 1, gateway::CallClass::Failure},
      {TargetKind::Mcp, OutcomeVariant::Error, 1, gateway::CallClass::Failure},
      {TargetKind::Mcp, OutcomeVariant::Denied, 1, std::nullopt},
      {TargetKind::Mcp, OutcomeVariant::CircuitOpen, 1, std::nullopt},
      {TargetKind::Mcp, OutcomeVariant::ResourceExceeded, 1, std::nullopt},
      {TargetKind::Mcp, OutcomeVariant::Suspended, 1, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(invocation::gateway::classify_call(row.kind, row.variant, row.ms), row.expected) << target_kind_name(row.kind) << row.ms;
  }
}

TEST(CircuitOpenDetails, RendersTheOneLineText) {
  InvocationOutcome outcome;
  outcome.variant = OutcomeVariant::CircuitOpen;
  outcome.detail = invocation::gateway::circuit_info(invocation::gateway::circuit_label(TargetKind::Mcp, "github"), 1999, 3, 4);
  EXPECT_EQ(outcome.detail.dump(),
            R"({"circuit":{"calls":4,"failures":3,"retryAfterMs":1999,"state":"open","target":"mcp:github"}})");
  // The wait is cut to whole seconds, not rounded: 1999 ms reads as 1s.
  EXPECT_EQ(invocation::gateway::circuit_open_details(outcome), "circuit open: mcp:github (3/4 errors in window) \u2014 class B, retry after ~1s");

  // Detail is untyped JSON, so each field is checked by itself. A negative wait, a fractional
  // count and a missing count read as 0, and a target that is not a string reads as unknown.
  outcome.detail = {{"circuit", {{"retryAfterMs", -5}, {"failures", 1.5}, {"target", 7}}}};
  EXPECT_EQ(invocation::gateway::circuit_open_details(outcome), "circuit open: unknown (0/0 errors in window) \u2014 class B, retry after ~0s");
  outcome.detail = nullptr;
  EXPECT_EQ(invocation::gateway::circuit_open_details(outcome), "circuit open: unknown (0/0 errors in window) \u2014 class B, retry after ~0s");
  // The variant decides first: any text is given for an open circuit alone, whatever the detail
  // holds.
  outcome.variant = OutcomeVariant::Error;
  EXPECT_EQ(invocation::gateway::circuit_open_details(outcome), std::nullopt);
}

}  // namespace
}  // namespace corvane::invocation
