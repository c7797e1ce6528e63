// Approval decision polling against the fake product API: the poll URL, reading the reply,
// the cursor and the delivered set, failures that change nothing, and where a credential may go.

#include <gtest/gtest.h>

#include <atomic>

#include "core/seams.h"
#include "daemon/daemon_settings.h"
#include "daemon_server/hitl_poll.h"
#include "daemon_server/mock_engine.h"
#include "support/fake_product_api.h"

namespace corvane::daemon_server {
namespace {

// Anything that is not a positive whole number gives the default of 1 second, including "0", which
// would otherwise leave no pause between polls. A leading plus is accepted, a leading space is
// not.
TEST(HitlPoll, PeriodSetting) {
  const std::pair<std::optional<std::string>, std::uint64_t> rows[] = {
      {std::nullopt, 1}, {"0", 1}, {"5", 5}, {"+5", 5}, {"abc", 1}, {"", 1}, {" 5", 1},
  };
  for (const auto& [value, secs] : rows) {
    ScopedEnv env("CORVANE_HITL_POLL_SECS", value);
    EXPECT_EQ(daemon::hitl_poll_secs(), secs) << value.value_or("(unset)");
  }
}

TEST(HitlPoll, UrlFromTheApiBase) {
  struct Row {
    std::optional<std::string> api_base;
    std::optional<std::string> api_url;
    std::string machine;
    std::string cursor;
    std::string url;
  };
  // An empty CORVANE_API_BASE counts as unset and lets CORVANE_API_URL through; a non-empty one
  // wins over it. All trailing slashes are dropped before the path is added. In the machine id the
  // space becomes %20 and the slash %2F, while letters, digits and "-._~" stay as they are. The
  // since parameter is sent even when the cursor is empty.
  const Row rows[] = {
      {"", "http://127.0.0.1:8/", "m 1/x", "", "http://127.0.0.1:8/v1/hitl/poll?machineId=m%201%2Fx&since="},
      {"https://a.test//", "http://b.test", "aZ09-._~", "ap_2", "https://a.test/v1/hitl/poll?machineId=aZ09-._~&since=ap_2"},
      {std::nullopt, std::nullopt, "m", "", "https://api.corvane.dev/v1/hitl/poll?machineId=m&since="},
  };
  for (const auto& row : rows) {
    ScopedEnv base("CORVANE_API_BASE", row.api_base);
    ScopedEnv url("CORVANE_API_URL", row.api_url);
    EXPECT_EQ(hitl_poll_url(row.machine, row.cursor), row.url);
  }
}

TEST(HitlPoll, ItemsBecomeDecisions) {
  struct Row {
    std::string item;
    std::optional<HitlDecision> decision;
  };
  // Only a string publicId is required. A status or note that is absent or of the wrong type is
  // read as empty, so a malformed detail does not lose the decision, but an item without a usable
  // id is dropped.
  const Row rows[] = {
      {R"({"publicId": "a1", "status": "approved", "decision": {"note": "ok"}})", HitlDecision{"a1", "approved", "ok"}},
      {R"({"publicId": "a2"})", HitlDecision{"a2", "", std::nullopt}},
      {R"({"publicId": "a3", "status": 5, "decision": "approved"})", HitlDecision{"a3", "", std::nullopt}},
      {R"({"publicId": "a4", "decision": {"note": 1}})", HitlDecision{"a4", "", std::nullopt}},
      {R"({"status": "approved"})", std::nullopt},
      {R"({"publicId": 7})", std::nullopt},
      {R"(["a5"])", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_hitl_poll_item(*json::parse(row.item)), row.decision) << row.item;
}

class HitlPollAgainstTheApi : public ::testing::Test {
 protected:
  // The server is already running by now, started from the initialiser of url_. Registering the
  // route in the body means that mutex_ and replies_, which the handler uses, have been
  // constructed before a request can reach it.
  HitlPollAgainstTheApi() {
    api_.route("GET", "/v1/hitl/poll", [this](const testing::FakeApiRequest&) { return next_reply(); },
               {.sealed = false});
  }

  // Starts the server inside a member initialiser, because the base URL is needed there for the
  // environment variable.
  static std::string started(testing::FakeProductApi& api) {
    api.start();
    return api.base_url();
  }

  // Replies are handed out in the order they were queued. With none left the answer is a 200 with
  // an empty object, which a poll takes as no news, so a test may poll without preparing a reply.
  testing::FakeApiReply next_reply() {
    std::lock_guard lock(mutex_);
    if (replies_.empty()) return testing::FakeApiReply::json(200, json::Value::object(), testing::ReplySeal::Plain);
    auto reply = replies_.front();
    replies_.erase(replies_.begin());
    return reply;
  }

  // The body is raw text, so a test can send something that is not JSON. The lock is needed
  // because the handler takes from the same queue.
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    testing::FakeApiReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.seal = testing::ReplySeal::Plain;
    replies_.push_back(std::move(reply));
  }

  void subscribe(std::optional<daemon::HeaderPair> credential = std::nullopt) {
    std::lock_guard lock(state_->hitl_subscription_mutex);
    state_->hitl_subscription = HitlSubscription{"machine 1", std::move(credential)};
  }

  // Takes what is already queued without waiting. That is enough because run_hitl_poll publishes
  // before it returns, and each call leaves the queue empty for the next check.
  std::vector<HitlDecision> received() {
    std::vector<HitlDecision> out;
    while (auto delivery = receiver_.try_recv()) out.push_back(delivery->value);
    return out;
  }

  // at() throws when the request or the parameter is missing, so a poll that omits since fails the
  // test instead of reading as an empty cursor.
  std::string since(std::size_t request) { return api_.requests_to("/v1/hitl/poll").at(request).params.at("since"); }

  // Order matters here: url_ starts api_, and receiver_ subscribes to state_, so each has to
  // follow the member it uses.
  testing::FakeProductApi api_;
  // Cleared because a value from the host's environment would take precedence over url_ and send
  // the polls elsewhere.
  ScopedEnv base_{"CORVANE_API_BASE", std::nullopt};
  ScopedEnv url_{"CORVANE_API_URL", started(api_) + "/"};
  std::shared_ptr<DaemonServerState> state_ = new_daemon_server_state(std::make_shared<MockLmdEngine>(), 1ull << 34);
  runtime::Broadcast<HitlDecision>::Receiver receiver_ = state_->hitl_decisions.subscribe();
  // Carries the cursor and the delivered ids from one poll to the next, so a test has to pass this
  // same object each time.
  HitlPollState poll_;
  std::mutex mutex_;
  std::vector<testing::FakeApiReply> replies_;
};

TEST_F(HitlPollAgainstTheApi, NewDecisionsInReplyOrderAndTheCursorFollowsTheGreatestId) {
  run_hitl_poll(*state_, poll_);
  EXPECT_TRUE(api_.requests_to("/v1/hitl/poll").empty()) << "no subscription, no request";

  subscribe();
  // The greatest id comes first and an item without an id sits in the middle. Delivery has to keep
  // the reply's order and skip the bad item, and the cursor has to become ap_9, not the last id
  // seen.
  answer(200, R"({"items": [{"publicId": "ap_9", "status": "approved"}, {"status": "x"},
                             {"publicId": "ap_3", "status": "denied", "decision": {"note": "no"}}]})");
  run_hitl_poll(*state_, poll_);
  EXPECT_EQ(received(), (std::vector<HitlDecision>{{"ap_9", "approved", std::nullopt}, {"ap_3", "denied", "no"}}));
  EXPECT_EQ(since(0), "");
  EXPECT_EQ(api_.requests_to("/v1/hitl/poll").at(0).params.at("machineId"), "machine 1");

  // ap_3 is not delivered again even though its status changed, because the id alone decides.
  // ap_10 is new and is delivered although it sorts below the cursor, so newness comes from the
  // delivered set and not from comparing with the cursor.
  answer(200, R"({"items": [{"publicId": "ap_3", "status": "approved"}, {"publicId": "ap_10"}]})");
  run_hitl_poll(*state_, poll_);
  EXPECT_EQ(since(1), "ap_9");
  EXPECT_EQ(received(), (std::vector<HitlDecision>{{"ap_10", "", std::nullopt}}));

  // A 500 is ignored even though its body is a valid list. Text that is not JSON and a top-level
  // array are ignored too, and none of them moves the cursor.
  for (auto [status, body] : {std::pair{500, std::string(R"({"items": [{"publicId": "zz"}]})")},
                              std::pair{200, std::string("not json")}, std::pair{200, std::string("[1]")}}) {
    answer(status, body);
    run_hitl_poll(*state_, poll_);
    EXPECT_TRUE(received().empty()) << body;
  }
  // Requests 0 and 1 were the good polls and 2 to 4 the failed ones, so this is index 5. The very
  // first call had no subscription and sent nothing.
  run_hitl_poll(*state_, poll_);
  EXPECT_EQ(since(5), "ap_9") << "byte-wise order: ap_9 is greater than ap_10";
}

TEST_F(HitlPollAgainstTheApi, ACredentialGoesOnlyWhereItMay) {
  subscribe(daemon::HeaderPair{"X-Corvane-Key", "secret"});
  run_hitl_poll(*state_, poll_);
  ASSERT_EQ(api_.requests_to("/v1/hitl/poll").size(), 1u);
  EXPECT_EQ(api_.requests_to("/v1/hitl/poll").at(0).header("X-Corvane-Key"), "secret");

  // Plain http to a host that is not loopback: no request leaves.
  ScopedEnv remote("CORVANE_API_URL", "http://203.0.113.9:1");
  run_hitl_poll(*state_, poll_);
  run_hitl_poll(*state_, poll_);
  EXPECT_EQ(api_.requests_to("/v1/hitl/poll").size(), 1u);
  // The flag lives in the poll state and outlasts the call that set it, so later polls can tell
  // that the warning was already given.
  EXPECT_TRUE(poll_.warned_plain_credential);
}

// The count follows the lifetime of the hold objects, and each hold has a receiver of its own, so
// one decision reaches both.
TEST_F(HitlPollAgainstTheApi, SubscribersAreCountedWhileTheirHoldLives) {
  {
    HitlSubscriptionHold first(*state_);
    HitlSubscriptionHold second(*state_);
    EXPECT_EQ(state_->hitl_subscribers.load(), 2u);
    subscribe();
    answer(200, R"({"items": [{"publicId": "a"}]})");
    run_hitl_poll(*state_, poll_);
    EXPECT_EQ(first.receiver().try_recv()->value.approval_id, "a");
    EXPECT_EQ(second.receiver().try_recv()->value.approval_id, "a");
  }
  // Leaving the block destroyed both holds, and that alone brings the count back to zero; there is
  // no separate unsubscribe call.
  EXPECT_EQ(state_->hitl_subscribers.load(), 0u);
}

}  // namespace
}  // namespace corvane::daemon_server
