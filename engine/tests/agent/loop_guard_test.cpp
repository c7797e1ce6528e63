/*
 * Checks the guard that notices when an agent repeats itself. A tool call is reduced to a
 * signature of its name and canonical arguments, and the guard compares that with a window of
 * recent calls and with what it was told about earlier results and denials. Proposing a call and
 * reporting its outcome are separate steps, so the tests drive both by hand and in order. Most
 * vary the arguments on purpose, so that a verdict can be traced to one rule.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/loop_guard.h"
#include "core/json.h"
#include "core/status_line.h"

namespace corvane::agent {
namespace {

using Kind = GuardVerdict::Kind;

// Dereferences the parse result unchecked, so the text must be valid JSON.
json::Value guard_params(std::string_view text) { return *json::parse(text); }

// Observing already counts the call in the window; its result or denial has to be reported
// separately.
GuardVerdict propose(LoopGuardMemory& guard, std::string_view tool, std::string_view args) {
  return guard.observe(call_signature(tool, guard_params(args)));
}

TEST(CanonicalJson, SortsKeysAndLeavesThemUnescaped) {
  EXPECT_EQ(canonical_json(guard_params(R"({"b":1,"a":[true,null,"x y"],"c":{"z":1.5,"y":"q\"t"}})")),
            R"({"a":[true,null,"x y"],"b":1,"c":{"y":"q\"t","z":1.5}})");
  // Keys are written as they stand while string values keep their escapes, so this key leaves a
  // bare quote in the output. The text is a form for comparing calls, not one that can always be
  // parsed back.
  json::Value quoted = json::Value::object();
  quoted["k\"ey"] = 1;
  EXPECT_EQ(canonical_json(quoted), "{\"k\"ey\":1}");
  EXPECT_EQ(canonical_json(guard_params(R"("s")")), R"("s")");
}

TEST(CallSignature, IgnoresThoughtActionAndKeyOrder) {
  // The thought changes with every turn and the action repeats the tool's name. If they counted,
  // two otherwise equal calls would look different and repeats would go unnoticed.
  auto one =
      call_signature("read_file", guard_params(R"({"thought":"a","path":"x","offset":1,"action":"read_file"})"));
  auto two = call_signature("read_file", guard_params(R"({"offset":1,"path":"x","thought":"b"})"));
  EXPECT_EQ(one, two);
  EXPECT_EQ(one.args, R"({"offset":1,"path":"x"})");
  // Only the top level is trimmed; other JSON types are taken whole.
  EXPECT_EQ(call_signature("t", guard_params(R"({"n":{"thought":1}})")).args, R"({"n":{"thought":1}})");
  EXPECT_EQ(call_signature("t", guard_params(R"(["thought"])")).args, R"(["thought"])");
}

TEST(LoopGuard, RepeatsWarnAtThreeAndStopAtFour) {
  LoopGuardMemory guard;
  const std::vector<Kind> expected = {Kind::Proceed, Kind::Proceed, Kind::Warn, Kind::IdenticalRepeats,
                                      Kind::IdenticalRepeats};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // A different thought each round shows that new reasoning does not disguise a repeat: all five
    // calls share one signature.
    std::string args = R"({"path":"x","thought":")" + std::to_string(i) + R"("})";
    auto verdict = propose(guard, "read_file", args);
    EXPECT_EQ(verdict.kind, expected[i]) << i;
    if (i == 2) {
      EXPECT_EQ(verdict.count, 3u);
    }
    if (i == 3) {
      EXPECT_EQ(verdict.count, 4u);
    }
  }
  // One warning and two stops add up to a single detected loop, so the counter does not rise with
  // every verdict.
  EXPECT_EQ(guard.loops_detected(), 1u);
}

TEST(LoopGuard, CallsAgeOutOfTheWindow) {
  LoopGuardMemory guard;
  for (int i = 0; i < 3; ++i) propose(guard, "read_file", R"({"path":"x"})");
  // Ten other calls push the three earlier ones out of the window. The count then starts afresh,
  // giving 1, 2 and a warning at 3; had one old call remained, the second would already have
  // warned.
  for (int i = 0; i < 10; ++i) propose(guard, "read_file", R"({"path":"y)" + std::to_string(i) + R"("})");
  EXPECT_EQ(propose(guard, "read_file", R"({"path":"x"})").kind, Kind::Proceed);
  EXPECT_EQ(propose(guard, "read_file", R"({"path":"x"})").kind, Kind::Proceed);
  EXPECT_EQ(propose(guard, "read_file", R"({"path":"x"})").kind, Kind::Warn);
}

TEST(LoopGuard, EightFailuresInARowStopTheTool) {
  ScopedLogCapture logs;
  LoopGuardMemory guard;
  // Every command is different, so the rule about identical calls cannot step in and the streak of
  // failures is all that counts.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(propose(guard, "shell", R"({"cmd":"t)" + std::to_string(i) + R"("})").kind, Kind::Proceed);
    guard.record_result("shell", false);
  }
  EXPECT_EQ(propose(guard, "shell", R"({"cmd":"u"})").kind, Kind::Proceed);
  guard.record_result("shell", false);
  // The eighth failure is on record by now, so even a command not tried before is stopped: the
  // rule is about the tool, not its arguments.
  auto verdict = propose(guard, "shell", R"({"cmd":"brand new"})");
  EXPECT_EQ(verdict, (GuardVerdict{Kind::RepeatedFailures, "shell", 8}));

  // A success resets the streak; the warning line comes again at the next third failure.
  guard.record_result("shell", true);
  EXPECT_EQ(propose(guard, "shell", R"({"cmd":"v"})").kind, Kind::Proceed);
  for (int i = 0; i < 3; ++i) guard.record_result("shell", false);
  std::vector<std::string> warnings;
  for (const auto& entry : logs.entries()) {
    if (entry.target == "corvane_engine::agent::loop_guard" && entry.level == LogLevel::Warn) warnings.push_back(entry.message);
  }
  // The first streak ran to eight failures but logged once, at the third. The second line comes
  // from the three failures after the reset.
  EXPECT_EQ(warnings, (std::vector<std::string>(2, "[agent.loop_guard] shell has failed 3 times in a row")));
}

TEST(LoopGuard, ThreeDenialsStopTheToolWithoutTouchingTheWindow) {
  LoopGuardMemory guard;
  for (int i = 0; i < 3; ++i) {
    propose(guard, "worker.x", R"({"a":1})");
    guard.record_result("worker.x", false);
    guard.record_denial("worker.x");
  }
  // The arguments are new and three failures are far below eight, so the denials alone explain
  // this stop.
  EXPECT_EQ(propose(guard, "worker.x", R"({"other":true})"),
            (GuardVerdict{Kind::RepeatedDenials, "worker.x", 3}));
  EXPECT_EQ(propose(guard, "shell", R"({"cmd":"ls"})").kind, Kind::Proceed);  // other tools go on
}

// One denial of any tool starts a count of small file creations, as these may be attempts to get
// the same thing done another way. After it, b is the first, c the second and d the third, which
// stops. The call for a came too early to count, and the .py variant counts like the plain tool,
// or d would be just the second.
TEST(LoopGuard, SmallCreatesAfterADenial) {
  LoopGuardMemory guard;
  EXPECT_EQ(propose(guard, "file.create", R"({"path":"a"})").kind, Kind::Proceed);  // before any denial
  guard.record_denial("shell");
  EXPECT_EQ(propose(guard, "file.create", R"({"path":"b"})").kind, Kind::Proceed);
  const std::string big = R"({"content":")" + std::string(400, 'x') + R"("})";
  EXPECT_EQ(propose(guard, "file.create", big).kind, Kind::Proceed);  // 400 bytes or more: not counted
  EXPECT_EQ(propose(guard, "file.create.py", R"({"path":"c"})").kind, Kind::Proceed);
  EXPECT_EQ(propose(guard, "file.create", R"({"path":"d"})"),
            (GuardVerdict{Kind::RepeatedDenials, "file.create", 3}));
}

}  // namespace
}  // namespace corvane::agent
