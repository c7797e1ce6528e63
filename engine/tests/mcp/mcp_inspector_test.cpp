// The MCP inspector: kept records and their eviction, the thread index, whole responses, the
// feed, and secrets kept out of all of them.

#include "mcp/mcp_inspector.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "secrets/session_scope.h"

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;

// Drives an McpInspector through starting and finishing calls, then checks what it keeps, what it
// drops and what a subscriber sees. A call is started from a record with an id and finished under
// the same id, so the start has to come first. The fixed time base lies years before wall_now(),
// so a finished call, ordered by its completion time, sorts after calls started near that base.
const McpTimestamp kEpoch{std::chrono::hours(24 * 365 * 50)};

// Server and tool are the same for each record, so id, start time and thread are what tell calls
// apart.
McpCallRecord started(std::string id, McpTimestamp at, std::string thread = "t") {
  McpCallRecord record;
  record.id = std::move(id);
  record.thread_id = std::move(thread);
  record.server = "s";
  record.tool = "echo";
  record.started_at = at;
  return record;
}

McpCallCompletion ok(std::string response) {
  McpCallCompletion completion;
  completion.status = "ok";
  completion.response = std::move(response);
  return completion;
}

TEST(McpInspector, TheStartPastTheLimitEvictsTheOldestByOrderingKey) {
  McpInspector inspector;
  // The first call is still running; the second started later and has completed (now, which
  // is later than every start here); the rest started in between.
  inspector.start_mcp_call_record(started("long-running", kEpoch, "a"));
  inspector.start_mcp_call_record(started("done", kEpoch + 1s, "b"));
  ASSERT_TRUE(inspector.finish_mcp_call_record("done", ok("{}"), std::string("whole")));
  for (std::size_t at = 2; at < kMcpRecordLimit; ++at) {
    // The microsecond offsets give each call its own start, which makes c2 the oldest of them and
    // the next to go after long-running.
    inspector.start_mcp_call_record(started("c" + std::to_string(at), kEpoch + 2s + std::chrono::microseconds(at)));
  }
  ASSERT_EQ(inspector.record_count(), kMcpRecordLimit);
  // The inspector is full, so this start costs one record. long-running has the smallest key, its
  // start at kEpoch; done started a second later but is now ordered by its completion.
  inspector.start_mcp_call_record(started("newest", kEpoch + 3s));
  EXPECT_EQ(inspector.record_count(), kMcpRecordLimit);
  EXPECT_FALSE(inspector.record("long-running"));
  EXPECT_TRUE(inspector.record("done"));
  EXPECT_TRUE(inspector.record("c2"));
  EXPECT_TRUE(inspector.call_ids_of_thread("a").empty());
  EXPECT_EQ(inspector.call_ids_of_thread("b"), std::vector<std::string>{"done"});
  EXPECT_EQ(inspector.full_response("done"), "whole");

  // A finish after eviction keeps nothing and publishes nothing.
  auto receiver = inspector.subscribe();
  EXPECT_FALSE(inspector.finish_mcp_call_record("long-running", ok("late"), std::string("late whole")));
  EXPECT_FALSE(inspector.record("long-running"));
  EXPECT_FALSE(inspector.full_response("long-running"));
  EXPECT_FALSE(receiver.try_recv());

  // Evicting the completed record takes its whole response and index entry with it.
  for (int at = 0; at < 2; ++at) inspector.start_mcp_call_record(started("later" + std::to_string(at), kEpoch + 4s));
  // The two starts above pushed out c2 and c3.
  EXPECT_TRUE(inspector.record("done"));
  // Starts an hour or more ahead sort after done's completion. This one and the kMcpRecordLimit -
  // 1 in the loop evict one record each, so all earlier records go, and done, the newest of them,
  // goes last.
  inspector.start_mcp_call_record(started("displaces-done", wall_now() + 1h));
  for (std::size_t at = 1; at < kMcpRecordLimit; ++at) {
    inspector.start_mcp_call_record(started("d" + std::to_string(at), wall_now() + 2h));
  }
  EXPECT_FALSE(inspector.record("done"));
  EXPECT_FALSE(inspector.full_response("done"));
  EXPECT_TRUE(inspector.call_ids_of_thread("b").empty());
}

TEST(McpInspector, StartAndFinishArePublishedAndKeptWithoutASubscriber) {
  McpInspector inspector;
  inspector.start_mcp_call_record(started("x", kEpoch));
  auto finished = inspector.finish_mcp_call_record("x", ok("{\"a\":1}"), std::nullopt);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(finished->completed_at);
  EXPECT_EQ(finished->completion->response, "{\"a\":1}");
  EXPECT_EQ(inspector.record("x"), finished);
  EXPECT_FALSE(inspector.full_response("x"));

  auto receiver = inspector.subscribe();
  inspector.start_mcp_call_record(started("y", kEpoch, "t"));
  inspector.finish_mcp_call_record("y", ok("{}"), std::nullopt);
  // The start item still has no completion when read here, although the call has finished by now.
  auto first = receiver.try_recv();
  auto second = receiver.try_recv();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->value.completion);
  EXPECT_EQ(second->value.completion->status, "ok");
  EXPECT_EQ(inspector.call_ids_of_thread("t"), (std::vector<std::string>{"x", "y"}));
}

TEST(McpInspector, SessionSecretsReachNoRecordAndNoFeedItem) {
  constexpr std::string_view kSecret = "sk-inspector-secret-0123456789";
  // The scope name comes back in the marker: test:mcp gives [secret-redacted:test:mcp].
  secrets::register_scoped_secret("test:mcp", kSecret);
  McpInspector inspector;
  auto receiver = inspector.subscribe();
  McpCallRecord record = started("s1", kEpoch);
  // One value is the secret itself, the other holds it nested and after other text, so redaction
  // must descend into the params and work inside longer strings.
  record.params = json::Value{{"token", std::string(kSecret)}, {"list", {std::string("x ") + std::string(kSecret)}}};
  inspector.start_mcp_call_record(record);
  McpCallCompletion failed;
  failed.status = "error";
  failed.response = std::string("echo ") + std::string(kSecret);
  failed.error_message = std::string("bad key ") + std::string(kSecret);
  inspector.finish_mcp_call_record("s1", failed, std::string("whole ") + std::string(kSecret));

  std::string seen = inspector.record("s1")->params.dump() + inspector.record("s1")->completion->response +
                     *inspector.record("s1")->completion->error_message + *inspector.full_response("s1");
  while (auto item = receiver.try_recv()) {
    seen += item->value.params.dump();
    if (item->value.completion) seen += item->value.completion->response + item->value.completion->error_message.value_or("");
  }
  EXPECT_EQ(seen.find(kSecret), std::string::npos) << seen;
  // Finding the marker shows that text was replaced, not merely left out.
  EXPECT_NE(seen.find("[secret-redacted:test:mcp]"), std::string::npos) << seen;
}

}  // namespace
}  // namespace corvane::mcp
