/*
 * Checks the retry wrapper around a model call: how often it calls, how long it pauses, what it
 * logs and which result it returns. Scripted replies stand in for the model and a fake sleeper
 * records the pauses, so the retry sequences run without real waiting. After a failure the wrapper
 * logs a warning, asks the sleeper to pause and calls again, until a reply succeeds, the attempts
 * run out or a pause reports a stop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent/model_step/stream_retry.h"
#include "core/status_line.h"

namespace corvane::agent {
namespace {

using std::chrono::milliseconds;

// A fake clock: records every pause instead of waiting; `stop_at` makes that pause report a
// stop request.
struct FakePauses {
  std::vector<milliseconds> pauses;
  // Zero-based index of the pause that reports a stop; -1 matches no pause, so by default they all
  // complete.
  int stop_at = -1;
  model_step::RetrySleep sleeper() {
    // The sleeper captures this object by pointer, so the FakePauses has to outlive the retry
    // call.
    return [this](milliseconds delay, std::stop_token) {
      pauses.push_back(delay);
      // The delay is already stored, so size minus one is the index of the current pause. With
      // stop_at 0 the first pause gives 0 != 0, which is false and means stopped.
      return static_cast<int>(pauses.size()) - 1 != stop_at;
    };
  }
};

// The closure owns the replies but refers to the caller's counter, which has to outlive it. The
// counter is also the index, so it must start at 0 and the script needs a reply for every call
// made.
std::function<Result<std::string>()> scripted(std::vector<Result<std::string>> replies, int& calls) {
  return [replies = std::move(replies), &calls]() mutable { return replies[calls++]; };
}

std::vector<std::string> retry_warnings(const ScopedLogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& entry : logs.entries()) {
    // Other captured log lines are left out, so unrelated messages cannot upset the exact
    // comparisons.
    if (entry.target == "corvane_engine::agent::stream_retry" && entry.level == LogLevel::Warn) out.push_back(entry.message);
  }
  return out;
}

TEST(StreamRetry, ASuccessAfterOneFailurePausesOnce) {
  ScopedLogCapture logs;
  FakePauses clock;
  int calls = 0;
  auto reply = model_step::retry_model_call(
      {}, scripted({tl::unexpected(EngineError::ai("daemon restarting")), std::string("ok")}, calls), {},
      clock.sleeper());
  EXPECT_EQ(reply, std::string("ok"));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(clock.pauses, (std::vector<milliseconds>{milliseconds(200)}));
  EXPECT_EQ(retry_warnings(logs),
            (std::vector<std::string>{"[agent.stream_retry] attempt 1 failed (AI error: daemon restarting); backing off 200 ms"}));
}

// A failure that names a restart wait longer than its pause is waited out, as long as the waits
// fit the call's budget (10 s in all); past it the pause stays its own and the last error comes
// back. The three attempts of each row fail twice, then the third answers if it is made.
TEST(StreamRetry, ARestartWaitLongerThanThePauseIsWaitedOutWithinTheBudget) {
  struct Row {
    std::string name;
    std::vector<milliseconds> waits;  // named by the first and the second failure
    std::vector<milliseconds> pauses;
  };
  // In the third row 4000 ms fits the budget, but 4000 + 8000 = 12000 exceeds 10000, so the second
  // pause falls back to its usual 800. In the fourth, 60000 is too long by itself and gives 200,
  // yet the later wait of 1000 is still honoured.
  const Row rows[] = {
      {"waits of 1 and 2 s", {milliseconds(1000), milliseconds(2000)}, {milliseconds(1000), milliseconds(2000)}},
      {"waits shorter than the pauses", {milliseconds(50), milliseconds(100)}, {milliseconds(200), milliseconds(800)}},
      {"a second wait past the budget", {milliseconds(4000), milliseconds(8000)}, {milliseconds(4000), milliseconds(800)}},
      {"a first wait past the budget", {milliseconds(60000), milliseconds(1000)}, {milliseconds(200), milliseconds(1000)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakePauses clock;
    int calls = 0;
    auto reply = model_step::retry_model_call(
        {},
        scripted({tl::unexpected(EngineError::ai("daemon down").with_retry_after(row.waits[0])),
                  tl::unexpected(EngineError::ai("daemon down").with_retry_after(row.waits[1])), std::string("ok")},
                 calls),
        {}, clock.sleeper());
    EXPECT_EQ(reply, std::string("ok"));
    EXPECT_EQ(clock.pauses, row.pauses);
  }
}

TEST(StreamRetry, ThreeFailuresReturnTheLastAfterTwoPauses) {
  ScopedLogCapture logs;
  FakePauses clock;
  int calls = 0;
  auto reply = model_step::retry_model_call({},
                                scripted({tl::unexpected(EngineError::ai("one")), tl::unexpected(EngineError::io("two")),
                                          tl::unexpected(EngineError::internal("three"))},
                                         calls),
                                {}, clock.sleeper());
  ASSERT_FALSE(reply);
  // The three errors differ in kind and text, so this proves that the last one is returned and not
  // the first.
  EXPECT_EQ(reply.error(), EngineError::internal("three"));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(clock.pauses, (std::vector<milliseconds>{milliseconds(200), milliseconds(800)}));
  // The third failure is logged with its 3200 ms delay like the others, but no pause follows
  // because no attempt is left.
  EXPECT_EQ(retry_warnings(logs),
            (std::vector<std::string>{
                "[agent.stream_retry] attempt 1 failed (AI error: one); backing off 200 ms",
                "[agent.stream_retry] attempt 2 failed (IO error: two); backing off 800 ms",
                "[agent.stream_retry] attempt 3 failed (Internal error: three); backing off 3200 ms",
            }));
}

TEST(StreamRetry, AFirstSuccessLogsNothing) {
  ScopedLogCapture logs;
  FakePauses clock;
  int calls = 0;
  EXPECT_EQ(model_step::retry_model_call({}, scripted({std::string("at once")}, calls), {}, clock.sleeper()),
            std::string("at once"));
  EXPECT_TRUE(clock.pauses.empty());
  EXPECT_TRUE(retry_warnings(logs).empty());
}

TEST(StreamRetry, NoAttemptAndAStoppedPause) {
  int calls = 0;
  // With zero attempts the model is never called, so the wrapper returns an error of its own. The
  // counter stays at 0, which lets the second script below start from its first reply.
  auto none = model_step::retry_model_call({.max_attempts = 0}, scripted({}, calls));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), EngineError::ai("stream retry: no attempts made"));

  FakePauses clock;
  // The first pause reports a stop, so the reply "late" is never fetched and the caller gets the
  // failure that led to the pause.
  clock.stop_at = 0;
  auto stopped = model_step::retry_model_call(
      {}, scripted({tl::unexpected(EngineError::ai("down")), std::string("late")}, calls), {}, clock.sleeper());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), EngineError::ai("down"));
  EXPECT_EQ(calls, 1);
}

// The argument counts failed attempts from 0, while the log messages count from 1. Delays grow
// fourfold from 200 to 3200 ms and then stay there, as index 7 shows.
TEST(StreamRetry, DelaysByFailedAttempt) {
  model_step::RetryPolicy policy;
  EXPECT_EQ(policy.delay_after(0), milliseconds(200));
  EXPECT_EQ(policy.delay_after(1), milliseconds(800));
  EXPECT_EQ(policy.delay_after(2), milliseconds(3200));
  EXPECT_EQ(policy.delay_after(7), milliseconds(3200));
  std::stop_source stop;
  stop.request_stop();
  // The stop is already requested, so the real sleeper has to return false early instead of
  // waiting out the 60 seconds.
  EXPECT_FALSE(model_step::sleep_for_retry(milliseconds(60000), stop.get_token()));
}

}  // namespace
}  // namespace corvane::agent
