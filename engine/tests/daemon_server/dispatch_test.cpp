// Request dispatch over the shared state: attach and detach with the caps in force, version
// checks, health and stats, engine answers and their failures, and every answer that needs no
// engine (workspaces aside, see workspaces_test).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/seams.h"
#include "core/version_compare.h"
#include "daemon_server/dispatch.h"
#include "daemon_server/mock_engine.h"
#include "model/builtin_role_models.h"

namespace corvane::daemon_server {
namespace {

using daemon::ResourceCaps;

// An engine whose answers the test chooses: a failure, or values that are not finite.
class ChosenEngine final : public LmdEngine {
 public:
  // When set, load, embed, classify and summarise return this failure before they look at anything
  // else. Unload succeeds regardless.
  std::optional<LmdEngineError> failure;
  // Ends up in the second place of each embedding and in the classify score, so one bad number
  // reaches both kinds of answer.
  float value = 0.0f;

  LmdResult<LoadOutcome> load_model(const daemon::ModelSpec& spec) override {
    if (failure) return tl::make_unexpected(*failure);
    return LoadOutcome{{spec.value, std::nullopt, 1}, false};
  }
  LmdResult<void> unload_model(const daemon::ModelSpec&) override { return {}; }
  LmdResult<InferReceiver> infer(InferCall, std::stop_token) override { return tl::make_unexpected(*failure); }
  LmdResult<std::vector<std::vector<float>>> embed(std::vector<std::string> texts, std::uint32_t,
                                                   std::stop_token) override {
    if (failure) return tl::make_unexpected(*failure);
    // One vector for each text, and the requested size is ignored. Tests that compare the vectors
    // therefore ask for 2 dimensions, the length given here.
    return std::vector<std::vector<float>>(texts.size(), {0.5f, value});
  }
  LmdResult<daemon::ClassifiedReply> classify(std::string, std::stop_token) override {
    if (failure) return tl::make_unexpected(*failure);
    return daemon::ClassifiedReply{"chat", value};
  }
  // A summary carries no number, so value plays no part in it.
  LmdResult<std::string> summarise(std::string, std::stop_token) override {
    if (failure) return tl::make_unexpected(*failure);
    return std::string("short");
  }
};

// Calls the dispatcher directly, with no socket between. The connection number stands for the
// client, so using it again means the same client speaks again. The fixed id 7 checks on each call
// that a response carries the id of its request.
daemon::RespBody ask(DaemonServerState& state, std::uint64_t connection, daemon::ReqBody body) {
  auto response = dispatch_request(state, connection, {7, std::move(body)});
  EXPECT_EQ(response.id, 7u);
  return response.body;
}

// The default version equals the daemon's own, so an attach brings up neither an update nor a
// supersession unless a test asks for it.
daemon::AttachRequest attach_with(ResourceCaps caps, std::string version = "0.0.1") {
  daemon::AttachRequest request;
  request.caps = caps;
  request.cli_version = std::move(version);
  return request;
}

// Asks as connection 99, which no test attaches, so reading the stats changes neither the client
// count nor the caps.
daemon::DaemonStats stats_of(DaemonServerState& state) {
  return std::get<daemon::StatsReply>(ask(state, 99, daemon::StatsRequest{})).stats;
}

// The host's memory in bytes, 16 GiB by default. A test of the memory budget passes its own
// number.
std::shared_ptr<DaemonServerState> mock_state(std::uint64_t host = 16ull << 30) {
  return new_daemon_server_state(std::make_shared<MockLmdEngine>(), host);
}

TEST(DaemonDispatch, CapsAreNormalisedAndFollowTheAttachedClients) {
  auto state = mock_state();
  // Each cap is brought into the range 1 to 100: 0 becomes 1, 250 becomes 100 and 40 stays. The
  // ceiling is stored in that corrected form too.
  ask(*state, 1, attach_with({0, 250, 40}));
  EXPECT_EQ(stats_of(*state).caps, (ResourceCaps{1, 100, 40}));
  EXPECT_EQ(state->caps_ceiling, (ResourceCaps{1, 100, 40}));

  // Memory 30 then 80: the first's 30 is the ceiling.
  auto second = mock_state();
  ask(*second, 1, attach_with({10, 10, 30}));
  ask(*second, 2, attach_with({10, 10, 80}));
  EXPECT_EQ(stats_of(*second).caps.memory_pct, 30);
  EXPECT_EQ(stats_of(*second).clients, 2u);
  ask(*second, 2, daemon::DetachRequest{});
  EXPECT_EQ(stats_of(*second).caps.memory_pct, 30);
  ask(*second, 1, daemon::DetachRequest{});
  // With the last client gone the caps drop to the minimum of 1. They do not return to the 10 that
  // a fresh daemon reports.
  EXPECT_EQ(stats_of(*second).caps, (ResourceCaps{1, 1, 1}));
  EXPECT_EQ(stats_of(*second).clients, 0u);

  // 80 then 30, the first leaving: the leaver's entry goes, not the last one appended.
  auto third = mock_state();
  ask(*third, 1, attach_with({10, 10, 80}));
  ask(*third, 2, attach_with({10, 10, 30}));
  ask(*third, 1, daemon::DetachRequest{});
  // Had the newest entry been removed instead, only the 80 of the client that left would remain,
  // and the result could not be 30.
  EXPECT_EQ(stats_of(*third).caps.memory_pct, 30);
  EXPECT_EQ(stats_of(*third).clients, 1u);
  // A connection that never attached takes nothing away.
  EXPECT_EQ(ask(*third, 5, daemon::DetachRequest{}), daemon::RespBody(daemon::DetachedReply{}));
  EXPECT_EQ(stats_of(*third).clients, 1u);
  EXPECT_EQ(stats_of(*third).caps.memory_pct, 30);
  // The implicit detach of a connection that attached twice gives both back.
  ask(*third, 6, attach_with({10, 10, 30}));
  // A second attach on one connection counts again: one client from before plus two makes 3. The
  // single detach_client call below must then take off both and leave 1.
  ask(*third, 6, attach_with({10, 10, 30}));
  EXPECT_EQ(stats_of(*third).clients, 3u);
  detach_client(*third, 6);
  EXPECT_EQ(stats_of(*third).clients, 1u);
}

// A daemon an engine started admits an attach only with that engine's secret; a refused one
// counts no client. A daemon started by hand (no secret) admits every attach.
TEST(DaemonDispatch, AnAttachNeedsTheSecretTheDaemonWasStartedWith) {
  // An empty daemon_secret stands for a daemon started by hand, an empty sent for a client that
  // sends none.
  struct Row {
    const char* name;
    std::optional<std::string> daemon_secret;
    std::optional<std::string> sent;
    bool admitted;
  };
  // Two of the refused rows are near misses. One differs in the case of its last letter only, so
  // the content has to be compared exactly. The other is the right secret with one character
  // added, so a matching beginning must not be enough.
  const Row rows[] = {
      {"started by hand, no secret sent", std::nullopt, std::nullopt, true},
      {"started by hand, a secret sent", std::nullopt, "abc", true},
      {"started by an engine, no secret sent", "s3cret", std::nullopt, false},
      {"started by an engine, another secret", "s3cret", "s3creT", false},
      {"started by an engine, a longer one", "s3cret", "s3cret0", false},
      {"started by an engine, its secret", "s3cret", "s3cret", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new state for each row, so the client count starts from zero and one row's attach cannot
    // hide another's refusal.
    auto state = mock_state();
    state->attach_secret = row.daemon_secret;
    auto request = attach_with({10, 10, 10});
    request.secret = row.sent;
    const auto reply = ask(*state, 1, request);
    if (row.admitted) {
      EXPECT_TRUE(std::holds_alternative<daemon::AttachedReply>(reply));
      EXPECT_EQ(state->clients.load(), 1u);
    } else {
      // The whole reply is compared, including the separate code after the message, which lets a
      // client tell this refusal from other errors without reading the text.
      EXPECT_EQ(reply, daemon::RespBody(daemon::ErrorReply{std::string(kAttachRefused), "unauthenticated"}));
      EXPECT_EQ(state->clients.load(), 0u);
    }
  }
}

TEST(DaemonDispatch, VersionsDecideUpdateAndSupersession) {
  // The two flags point in opposite directions. should_update tells a client that it is older than
  // the daemon, while superseded marks the daemon as older than the client. Equal versions set
  // neither.
  struct Row {
    std::string version;
    bool should_update;
    bool superseded;
  };
  const Row rows[] = {
      {"0.0.0", true, false}, {"0.0.1", false, false}, {"0.0.1.0", false, false}, {"1.2.3-rc1", false, true},
      {"v1", true, false},   {"0.1", false, true},    {"", true, false},
  };
  for (const auto& row : rows) {
    // superseded stays in the state, so each row needs a new one.
    auto state = mock_state();
    auto answer = std::get<daemon::AttachedReply>(ask(*state, 1, attach_with({10, 10, 10}, row.version)));
    EXPECT_EQ(answer.daemon_version, "0.0.1");
    EXPECT_EQ(answer.should_update, row.should_update) << row.version;
    EXPECT_EQ(state->superseded.load(), row.superseded) << row.version;
  }
  // Fields compare as numbers: 10 is above 9, though as text "1.10" would sort before "1.9".
  EXPECT_TRUE(compare_versions("1.10", "1.9") > 0);
}

TEST(DaemonDispatch, HealthAndStatsOfAFreshDaemon) {
  // A host of 1099 bytes is far too small on purpose, so that the memory floor decides the budget
  // checked at the end.
  auto state = mock_state(1099);
  EXPECT_EQ(ask(*state, 1, daemon::HealthRequest{}), daemon::RespBody(daemon::HealthReply{"0.0.1", 0}));
  const auto stats = stats_of(*state);
  EXPECT_TRUE(stats.loaded_models.empty());
  EXPECT_EQ(stats.mem_used_bytes, 0u);
  EXPECT_EQ(stats.evictions, 0u);
  // Before any client has attached the caps stand at 10 each.
  EXPECT_EQ(stats.caps, (ResourceCaps{10, 10, 10}));
  // 1099 / 100 × 10 is 100 bytes; the floor keeps room for the largest built-in model.
  EXPECT_EQ(stats.mem_budget_bytes, model::daemon_memory_floor_bytes());
}

TEST(DaemonDispatch, EngineAnswersAndFailures) {
  auto engine = std::make_shared<ChosenEngine>();
  auto state = new_daemon_server_state(engine, 16ull << 30);
  // One vector per text comes back. The 0.0 in second place is the engine's untouched value, which
  // the next step replaces.
  EXPECT_EQ(ask(*state, 1, daemon::EmbedRequest{{"a", "b"}, 2}),
            daemon::RespBody(daemon::EmbeddingsReply{{{0.5f, 0.0f}, {0.5f, 0.0f}}}));
  EXPECT_EQ(ask(*state, 1, daemon::SummariseRequest{"text"}), daemon::RespBody(daemon::SummaryReply{"short"}));

  const daemon::ErrorReply non_finite{"engine error: non-finite value"};
  // NaN and infinity must both be caught. The check is on the error reply, since a NaN equals
  // nothing, not even itself, and could not be compared in a normal answer.
  for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
    engine->value = bad;
    EXPECT_EQ(ask(*state, 1, daemon::EmbedRequest{{"a"}, 2}), daemon::RespBody(non_finite));
    EXPECT_EQ(ask(*state, 1, daemon::ClassifyRequest{"x"}), daemon::RespBody(non_finite));
  }

  // value is still infinity from the loop's last round. The engine returns its failure before
  // using value, so the replies below must carry the failure's text and not the non-finite
  // message.
  engine->failure = LmdEngineError::engine("no weights for 'chat'");
  const daemon::ErrorReply failed{"engine error: no weights for 'chat'"};
  EXPECT_EQ(ask(*state, 1, daemon::EmbedRequest{{"a"}, 2}), daemon::RespBody(failed));
  EXPECT_EQ(ask(*state, 1, daemon::ClassifyRequest{"x"}), daemon::RespBody(failed));
  EXPECT_EQ(ask(*state, 1, daemon::SummariseRequest{"x"}), daemon::RespBody(failed));
  // A failed load gives the same error as the other calls and must leave nothing in the list of
  // loaded models, which the next check reads.
  EXPECT_EQ(ask(*state, 1, daemon::LoadModelRequest{daemon::ModelSpec::role("chat")}), daemon::RespBody(failed));
  EXPECT_TRUE(stats_of(*state).loaded_models.empty());
}

TEST(DaemonDispatch, AnswersThatNeedNoEngine) {
  auto state = mock_state();
  // dispatch_request returns a single response, while an infer or an egress is answered by a
  // series of them. Both are therefore turned away here with an error that says so.
  EXPECT_EQ(ask(*state, 1, daemon::InferRequest{}), daemon::RespBody(daemon::ErrorReply{"infer must be streamed"}));
  EXPECT_EQ(ask(*state, 1, daemon::EgressHttpRequest{}),
            daemon::RespBody(daemon::ErrorReply{"egress must be streamed"}));
  // Subscribing and unsubscribing are confirmed by the same kind of reply.
  EXPECT_EQ(ask(*state, 1, daemon::SubscribeHitlRequest{}), daemon::RespBody(daemon::HitlSubscribedReply{}));
  EXPECT_EQ(ask(*state, 1, daemon::UnsubscribeHitlRequest{}), daemon::RespBody(daemon::HitlSubscribedReply{}));
  // Unloading a model that was never loaded is a success, so a client need not find out first
  // whether it is there.
  EXPECT_EQ(ask(*state, 1, daemon::UnloadModelRequest{daemon::ModelSpec::hash("never-loaded")}),
            daemon::RespBody(daemon::ModelUnloadedReply{}));
}

}  // namespace
}  // namespace corvane::daemon_server
