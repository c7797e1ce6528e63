// The funded planner: the relay first on every call, the embedded "planner" when it fails,
// one notice per client however many calls fail at once, the JSON flag the relay sees, and
// streams that fall back only before the relay's first chunk.

#include "routing/funded_planner.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "llm/relay/notice_channel.h"
#include "llm/relay/relay_client.h"
#include "llm_clients/model_client_support.h"
#include "support/fake_model_servers.h"
#include "support/scripted_model_client.h"

namespace corvane::routing {
namespace {

using namespace std::chrono_literals;
using corvane::testing::ScriptedModelClient;
using llm::testing::message;

// Both scripted clients stay within reach after they are wrapped, so a test can change their
// replies and read their recorded calls while it talks to the wrapper. The wrapper is declared
// after them because it is built from them.
struct Clients {
  std::shared_ptr<ScriptedModelClient> cloud = std::make_shared<ScriptedModelClient>("relay:planner");
  std::shared_ptr<ScriptedModelClient> embedded = std::make_shared<ScriptedModelClient>("embedded", false);
  std::shared_ptr<const llm::ModelClient> client = wrap_funded_planner(cloud, embedded);
  std::vector<threads::ChatMessage> conversation = {message("user", "plan it")};
};

// Collects notices until 200 ms pass without one. That wait is what lets a test see an unwanted
// second notice, and it is spent even when none was published.
template <typename Receiver>
std::vector<std::string> notices_in(Receiver& receiver) {
  std::vector<std::string> notices;
  while (auto notice = receiver.recv_for(200ms)) notices.push_back(notice->value);
  return notices;
}

// Matches target, level and the start of the message; the reason that follows the prefix is left
// open, since it differs with the failure.
std::size_t funded_warnings(const ScopedLogCapture& logs) {
  std::size_t count = 0;
  for (const auto& entry : logs.entries()) {
    if (entry.target == "corvane_engine::cli::gateway::funded" && entry.level == LogLevel::Warn &&
        entry.message.rfind("[funded-planner] degrading to the embedded planner: ", 0) == 0) {
      ++count;
    }
  }
  return count;
}

TEST(FundedPlanner, OneShotCallsFallBackToTheEmbeddedPlanner) {
  Clients c;
  // The wrapper presents itself as the relay, even though a call may end up on the embedded
  // client.
  EXPECT_EQ(c.client->name(), "relay:planner");
  EXPECT_TRUE(c.client->is_remote("any"));
  EXPECT_FALSE(c.client->routes_to_external_cli("any"));

  // Subscribed ahead of the calls, so that a notice published during the first one reaches this
  // receiver.
  auto notices = llm::relay::notice_channel().subscribe();
  ScopedLogCapture logs;
  c.cloud->on_complete = [](const corvane::testing::ScriptedCall&) -> Result<std::string> {
    return fail(EngineError::planning_credit_exhausted());
  };
  // The reply names "planner" although the caller asked for "Cloud Planner": the fallback puts in
  // the embedded model's own name.
  EXPECT_EQ(*c.client->complete("Cloud Planner", c.conversation, std::nullopt, false, {}), "reply from planner");
  EXPECT_EQ(*c.client->complete("Cloud Planner", c.conversation, std::nullopt, true, {}), "reply from planner");
  // Every call tries the relay first; the notice is published once, the warning every time.
  EXPECT_EQ(c.cloud->calls().size(), 2u);
  EXPECT_EQ(notices_in(notices), std::vector<std::string>{std::string(kFundedPlannerCreditNotice)});
  EXPECT_EQ(funded_warnings(logs), 2u);
  ASSERT_EQ(c.embedded->calls().size(), 2u);
  // The second call asked for JSON, and the flag survives the change of client.
  EXPECT_TRUE(c.embedded->calls()[1].json);

  // Both failing: the embedded error, the relay's lost.
  c.embedded->on_complete = [](const corvane::testing::ScriptedCall&) -> Result<std::string> {
    return fail(EngineError::ai("embedded planner: out of memory"));
  };
  EXPECT_EQ(c.client->complete("m", c.conversation, std::nullopt, false, {}).error().message(),
            "embedded planner: out of memory");
}

TEST(FundedPlanner, JsonCallsReachTheRelayAsCompletionsWithTheFlagSetByTheGrammar) {
  Clients c;
  c.cloud->on_complete = [](const corvane::testing::ScriptedCall&) -> Result<std::string> {
    return std::string(R"({"plan":[]})");
  };
  // The relay is not given the grammar; its presence alone turns the JSON flag on. The first call
  // below therefore arrives with the flag set, the second, without a grammar, with it clear.
  const std::optional<std::string> grammar = "root ::= \"{}\"";
  EXPECT_EQ(*c.client->complete_json("m", c.conversation, std::string("sys"), grammar, {}), R"({"plan":[]})");
  EXPECT_EQ(*c.client->complete_json("m", c.conversation, std::nullopt, std::nullopt, {}), R"({"plan":[]})");
  auto calls = c.cloud->calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.operation, "complete");
    EXPECT_FALSE(call.grammar);
  }
  EXPECT_TRUE(calls[0].json);
  EXPECT_EQ(calls[0].system, "sys");
  EXPECT_FALSE(calls[1].json);
  // A relay that answers leaves the embedded planner untouched.
  EXPECT_TRUE(c.embedded->calls().empty());

  // The fallback keeps the grammar.
  c.cloud->on_complete = [](const corvane::testing::ScriptedCall&) -> Result<std::string> {
    return fail(EngineError::ai("relay down"));
  };
  EXPECT_EQ(*c.client->complete_json("m", c.conversation, std::nullopt, grammar, {}), "reply from planner");
  ASSERT_EQ(c.embedded->calls().size(), 1u);
  // The embedded client gets the call in its original form, not as the plain completion that the
  // relay is sent.
  EXPECT_EQ(c.embedded->calls()[0].operation, "complete_json");
  EXPECT_EQ(c.embedded->calls()[0].grammar, grammar);
}

// Once a chunk has reached the caller it cannot be taken back, so a later relay error is passed
// on; starting the embedded planner then would join two answers in one text.
TEST(FundedPlanner, StreamsFallBackOnlyBeforeTheFirstRelayChunk) {
  const struct {
    const char* what;
    bool refused;                     // the relay stream does not start
    std::vector<std::string> chunks;  // relay chunks before its error
    std::string text;                 // what the caller reads
    bool ends_in_error;
    std::size_t embedded_calls;
  } cases[] = {
      {"refused at the start", true, {}, "embedded answer", false, 1},
      {"error before any chunk", false, {}, "embedded answer", false, 1},
      {"error after two chunks", false, {"half ", "a plan"}, "half a plan", true, 0},
  };
  for (const auto& row : cases) {
    // New clients for each row: a notice is published once per client, so a shared wrapper would
    // carry the first row's notice state into the next.
    Clients c;
    auto notices = llm::relay::notice_channel().subscribe();
    if (row.refused) c.cloud->stream_refusal = EngineError::ai("relay refused");
    for (const auto& chunk : row.chunks) c.cloud->stream_items.push_back(llm::assistant_chunk("m", chunk));
    // The error is queued behind the row's chunks, so the number of chunks decides whether it
    // arrives first. In the refused row the stream does not start and the error is not reached.
    c.cloud->stream_items.push_back(fail(EngineError::ai("relay cut off")));
    // Scripted for the last row as well, where it must stay unread.
    c.embedded->stream_items = {llm::assistant_chunk("planner", "embedded answer"), llm::final_chunk("planner", "stop")};

    llm::CancelSource cancel;
    auto stream = c.client->stream("m", c.conversation, std::nullopt, cancel.signal());
    ASSERT_TRUE(stream) << row.what;
    auto items = llm::testing::drain(*stream);
    EXPECT_EQ(llm::testing::joined_text(items), row.text) << row.what;
    // Guards the look at the last item below, which would be undefined on an empty list.
    ASSERT_FALSE(items.empty()) << row.what;
    // Items are results, so a last item that tests false is an error that ended the stream.
    EXPECT_EQ(!items.back(), row.ends_in_error) << row.what;
    if (row.ends_in_error) {
      EXPECT_EQ(items.back().error().message(), "relay cut off") << row.what;
    }
    ASSERT_EQ(c.embedded->calls().size(), row.embedded_calls) << row.what;
    if (row.embedded_calls) {
      EXPECT_EQ(c.embedded->calls()[0].model, "planner") << row.what;
    }
    // Notices go hand in hand with fallbacks: one when the embedded planner took over, none when
    // the relay's error was passed on.
    EXPECT_EQ(notices_in(notices).size(), row.embedded_calls) << row.what;
  }
}

// The relay itself: out of credit (402), then failing (500). Each client publishes one notice
// however many of its calls fail at once, and logs every fallback.
TEST(FundedPlanner, ConcurrentRelayFailuresPublishOneNoticePerClient) {
  llm::testing::ScopedEgressRoad road;
  corvane::testing::FakeRelay relay;
  ScopedEnv key("CORVANE_KEY", "ck_test");
  ScopedEnv api("CORVANE_API_URL", relay.base_url());
  auto embedded = std::make_shared<ScriptedModelClient>("embedded", false);
  const std::vector<threads::ChatMessage> conversation = {message("user", "plan it")};

  const struct {
    int status;
    std::string_view notice;
  } cases[] = {{402, kFundedPlannerCreditNotice}, {500, kFundedPlannerUnavailableNotice}};
  for (const auto& row : cases) {
    relay.set_reply({row.status, {"no"}});
    // A new wrapper for each status, since one that had already published its credit notice would
    // stay silent for the 500 row. The embedded client is shared by both.
    auto client = wrap_funded_planner(std::make_shared<llm::relay::RelayClient>(relay.base_url(), "planner"), embedded);
    auto notices = llm::relay::notice_channel().subscribe();
    ScopedLogCapture logs;
    // Sized before the threads start, so each thread writes to a slot of its own and the vector
    // does not grow under them; no lock is needed.
    std::vector<std::string> replies(8);
    {
      // The threads join when this vector is destroyed, so the end of the block waits for all
      // eight calls before the replies are read.
      std::vector<std::jthread> threads;
      for (std::size_t i = 0; i < replies.size(); ++i) {
        threads.emplace_back([&, i] {
          auto reply = client->complete("planner", conversation, std::nullopt, false, {});
          // A failed call leaves its error text in the slot, where the comparison below will show
          // it.
          replies[i] = reply ? *reply : reply.error().display();
        });
      }
    }
    for (const auto& reply : replies) EXPECT_EQ(reply, "reply from planner") << row.status;
    EXPECT_EQ(notices_in(notices), std::vector<std::string>{std::string(row.notice)}) << row.status;
    // Eight failures at once give one notice but eight warnings, so the log still shows each
    // fallback.
    EXPECT_EQ(funded_warnings(logs), 8u) << row.status;
  }
  // Two rows of eight calls make 16 requests: every call reached the relay once, with no retry,
  // and an earlier failure did not make later calls skip it.
  EXPECT_EQ(relay.requests().size(), 16u);
}

}  // namespace
}  // namespace corvane::routing
