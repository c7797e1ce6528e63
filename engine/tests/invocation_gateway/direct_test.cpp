// Direct model calls: the client registry, the direct route and the gated one-shot and
// embedding calls.

#include <gtest/gtest.h>

#include "invocation/gateway/direct.h"
#include "invocation_gateway/gateway_fixtures.h"

namespace corvane::invocation::testing {
namespace {

// A model client that needs no network. complete() builds its text from its arguments, so model
// "m" with one message and json off gives "direct:m:1:false", which cannot be mistaken for a reply
// from the gateway's target.
class FakeClient final : public llm::ModelClient {
 public:
  explicit FakeClient(bool remote = true) : remote_(remote) {}

  std::string_view name() const override { return "fake"; }
  llm::ModelCaps capabilities(std::string_view) const override { return {}; }
  Result<std::vector<llm::ModelListing>> list_models(std::stop_token) const override { return {}; }
  Result<std::string> complete(std::string_view model, llm::Messages messages, const std::optional<std::string>&,
                               bool json, std::stop_token) const override {
    // The tests hold clients as pointers to const and complete() is const, hence the mutable
    // counter.
    ++completions;
    return fmt::format("direct:{}:{}:{}", model, messages.size(), json);
  }
  bool is_remote(std::string_view) const override { return remote_; }
  Result<llm::ModelStream> stream(std::string_view, llm::Messages, const std::optional<std::string>&,
                                  llm::CancelSignal) const override {
    // Streaming always fails here, so a test that reached it by accident would get an error and
    // not an empty stream.
    return fail(EngineError::ai("no streams here"));
  }

  mutable int completions = 0;

 private:
  bool remote_;
};

std::vector<threads::ChatMessage> one_message(std::string content) {
  threads::ChatMessage message;
  message.role = "user";
  message.content = std::move(content);
  return {message};
}

// A gateway whose model slot answers from `reply` and remembers the invocations it saw.
struct DirectFixture : GatewayFixture {
  std::vector<Invocation> seen;
  std::shared_ptr<gateway::GlobalGateway> gateway;

  // The target's lambda keeps a pointer to this fixture in order to fill `seen`, so the fixture
  // must not be copied or moved once built. `reply` is copied into the lambda and may go out of
  // scope.
  explicit DirectFixture(std::function<InvocationOutcome(const Invocation&)> reply) {
    targets::register_invocation_target(targets, std::make_shared<ScriptedTarget>(
        TargetKind::Model, [this, reply](const Invocation& invocation, std::stop_token) {
          seen.push_back(invocation);
          return reply(invocation);
        }));
    // The model target is put in the table before build() passes that table to the gateway.
    gateway = build();
  }
};

TEST(DirectRegistry, KeysAreIssuedNeverReusedAndDieWithTheirClient) {
  gateway::DirectRoutes routes;
  auto a = std::make_shared<const FakeClient>();
  gateway::DirectClientKey key_a = routes.register_direct_client(a);
  // Registering the same client again returns the key it already has.
  EXPECT_EQ(routes.register_direct_client(a), key_a);
  EXPECT_EQ(routes.lookup_direct_client(key_a), a);
  EXPECT_EQ(routes.direct_client_key(*a), key_a);

  // This drops the only owner. The lookup then returns null, which shows that the registry does
  // not keep clients alive.
  a.reset();
  EXPECT_EQ(routes.lookup_direct_client(key_a), nullptr);
  auto b = std::make_shared<const FakeClient>();
  gateway::DirectClientKey key_b = routes.register_direct_client(b);
  // A dead client's key is not given to the next one, so a route that still carries key_a cannot
  // reach `b` by mistake.
  EXPECT_NE(key_b, key_a);
  EXPECT_EQ(routes.lookup_direct_client(key_a), nullptr);
}

TEST(DirectRoute, GovernsOnlyAfterInstallation) {
  DirectFixture fx([](const Invocation&) { return ok_outcome({{"text", "gated"}}); });
  gateway::DirectRoutes routes;
  auto turn_client = std::make_shared<const FakeClient>();
  gateway::DirectClientKey key = routes.register_direct_client(turn_client);
  auto messages = one_message("hi");

  // The answer is an optional. It is empty until a route is installed, even though the client is
  // registered and alive, and it is empty again once the client is gone.
  EXPECT_EQ(routes.direct_client_is_live(key), std::nullopt);
  // With no route installed the call goes straight to the client, and the gateway's target sees
  // nothing.
  auto before = routes.direct_oneshot(*turn_client, "m", messages, "probe", targets::ModelUsageKind::Chat, false, std::nullopt);
  EXPECT_EQ(before, std::string("direct:m:1:false"));
  EXPECT_TRUE(fx.seen.empty());

  auto default_client = std::make_shared<const FakeClient>(false);
  auto default_key = routes.install_direct_route(default_client, gateway::DirectRouteContext{fx.gateway});
  ASSERT_TRUE(default_key);
  // Only the first installation takes effect; a second one returns no key.
  EXPECT_FALSE(routes.install_direct_route(default_client, gateway::DirectRouteContext{fx.gateway}));
  EXPECT_TRUE(routes.direct_client_is_live(*default_key));
  // The key was issued before the installation and still counts afterwards. On an optional,
  // EXPECT_TRUE checks that a value is present, not what it is.
  EXPECT_TRUE(routes.direct_client_is_live(key));

  // The same call now passes through the gateway, and its text comes from the "text" field of the
  // target's result.
  auto after = routes.direct_oneshot(*turn_client, "m", messages, "probe", targets::ModelUsageKind::Planner, true,
                                     std::string("sys"));
  EXPECT_EQ(after, std::string("gated"));
  ASSERT_EQ(fx.seen.size(), 1U);
  // This refers into a vector, so it holds only as long as no further invocation is recorded.
  const Invocation& invocation = fx.seen[0];
  EXPECT_EQ(invocation.target.id, "direct:m");
  EXPECT_EQ(invocation.target.operation, "infer");
  EXPECT_EQ(invocation.principal.thread_id, "direct");
  EXPECT_EQ(invocation.principal.agent_ref, "cli");
  // The payload is JSON and cannot carry a pointer, so the client travels as its registry key.
  EXPECT_EQ(invocation.payload["route"], (json::Value{{"via", "direct"}, {"model", "m"}, {"client_key", key}}));
  EXPECT_EQ(invocation.payload["kind"], "planner");
  EXPECT_EQ(invocation.payload["system"], "sys");
  EXPECT_EQ(invocation.payload["formatJson"], true);
  // Still one: the gated call was answered by the scripted target and did not reach the client.
  EXPECT_EQ(turn_client->completions, 1);

  turn_client.reset();
  EXPECT_EQ(routes.direct_client_is_live(key), std::nullopt);
}

TEST(DirectRoute, RemoteTestTrustsOnlyAKnownLocalClient) {
  gateway::DirectRoutes routes;
  auto local = std::make_shared<const FakeClient>(false);
  gateway::DirectClientKey key = routes.register_direct_client(local);
  // Passing the braces through a json::Value parameter settles their type before they are stored
  // in the row's optional.
  auto route = [](json::Value value) { return value; };
  struct Row {
    std::string name;
    std::optional<json::Value> route;
    bool remote;
  };
  // Anything that cannot be traced to a registered local client counts as remote: no route, an
  // unknown "via", a route of another kind, or a missing key. This registry has issued a single
  // key, so key + 100 belongs to no client. Only the last row names a live client whose
  // is_remote() is false.
  const std::vector<Row> rows = {
      {"no route", std::nullopt, true},
      {"unreadable", json::Value{{"via", "sideways"}}, true},
      {"embed", route({{"via", "embed"}, {"kind", "text"}}), true},
      {"segment", route({{"via", "segment"}, {"label", "agent"}}), true},
      {"direct without key", route({{"via", "direct"}, {"model", "m"}}), true},
      {"unknown key", route({{"via", "direct"}, {"model", "m"}, {"client_key", key + 100}}), true},
      {"local client", route({{"via", "direct"}, {"model", "m"}, {"client_key", key}}), false},
  };
  for (const auto& row : rows) {
    // An absent route is passed as a null pointer; otherwise the pointer leads into the row, which
    // outlives the call.
    EXPECT_EQ(routes.direct_route_is_remote("m", row.route ? &*row.route : nullptr), row.remote) << row.name;
  }
}

TEST(DirectEmbed, GoesThroughTheGatewayWhenARouteIsInstalled) {
  DirectFixture fx([](const Invocation& invocation) {
    json::Value vectors = json::Value::array();
    // One vector for each message, mixing a fraction with whole numbers, so that the reader has to
    // turn JSON integers into floats as well.
    for (std::size_t i = 0; i < invocation.payload["messages"].size(); ++i) vectors.push_back({0.5, 1, -2});
    return ok_outcome({{"vectors", vectors}});
  });
  gateway::DirectRoutes routes;
  int provider_calls = 0;
  routes.set_embed_provider([&](auto, auto texts, auto, bool, std::stop_token) -> Result<gateway::EmbedVectors> {
    ++provider_calls;
    return gateway::EmbedVectors(texts.size(), std::vector<float>{1.0F});
  });
  const std::vector<std::string> texts = {"a", "b", "c"};

  // An empty list returns at once. The count of one after the next call shows that this call never
  // reached the provider.
  EXPECT_EQ(routes.direct_embed(std::nullopt, {}, targets::EmbedKind::Text, false)->size(), 0U);
  EXPECT_EQ(routes.direct_embed(std::nullopt, texts, targets::EmbedKind::Text, false)->size(), 3U);
  EXPECT_EQ(provider_calls, 1);

  // From here on embeddings go to the gateway; the provider count stays at one although the next
  // call carries three texts.
  routes.install_direct_route(std::make_shared<const FakeClient>(), gateway::DirectRouteContext{fx.gateway});
  auto vectors = routes.direct_embed(384, texts, targets::EmbedKind::Code, true);
  ASSERT_TRUE(vectors) << vectors.error().display();
  EXPECT_EQ(*vectors, invocation::gateway::EmbedVectors(3, std::vector<float>{0.5F, 1.0F, -2.0F}));
  EXPECT_EQ(provider_calls, 1);
  ASSERT_EQ(fx.seen.size(), 1U);
  EXPECT_EQ(fx.seen[0].target.id, "embed:code");
  EXPECT_EQ(fx.seen[0].payload["description"], "embed:code");
  EXPECT_EQ(fx.seen[0].payload["kind"], "embedding");
  EXPECT_EQ(fx.seen[0].payload["messages"].size(), 3U);
  // The dimension and the daemon-only flag travel in the route, while the texts themselves are
  // sent as messages.
  EXPECT_EQ(fx.seen[0].payload["route"],
            (json::Value{{"via", "embed"}, {"kind", "code"}, {"dim", 384}, {"daemon_only", true}}));
  // The shortcut for an empty list also comes before the gateway, so `seen` does not grow.
  EXPECT_EQ(routes.direct_embed(std::nullopt, {}, targets::EmbedKind::Text, false)->size(), 0U);
  EXPECT_EQ(fx.seen.size(), 1U);
}

TEST(DirectEmbed, RefusalsAndBadVectorsAreErrors) {
  struct Row {
    std::string name;
    InvocationOutcome outcome;
    std::string error;
  };
  InvocationOutcome denied;
  denied.variant = OutcomeVariant::Denied;
  denied.denial = Denial{"floor:authz", "no", "ask"};
  // A missing "vectors" field is read as null, hence the wording of the first error. A denial is
  // shown as policy, reason and advice, here "floor:authz", "no" and "ask". A failed target gives
  // a general message in place of its own "down".
  const std::vector<Row> rows = {
      {"no vectors", ok_outcome(json::Value::object()), "AI error: embed vectors decode: invalid type: null, expected a sequence"},
      {"not numbers", ok_outcome({{"vectors", {{"x"}}}}), "AI error: embed vectors decode: invalid type: string \"x\", expected f32"},
      {"denied", denied, "floor:authz: no \u2014 ask"},
      {"error", targets::invocation_error_outcome("down"), "AI error: model invocation failed"},
  };
  for (const auto& row : rows) {
    // Each row has its own gateway and routes, since a second installation on the same routes
    // would be refused.
    DirectFixture fx([&](const Invocation&) { return row.outcome; });
    gateway::DirectRoutes routes;
    routes.install_direct_route(std::make_shared<const FakeClient>(), gateway::DirectRouteContext{fx.gateway});
    const std::vector<std::string> texts = {"a"};
    auto vectors = routes.direct_embed(std::nullopt, texts, targets::EmbedKind::Text, false);
    ASSERT_FALSE(vectors) << row.name;
    // The expected text only has to occur somewhere in the displayed error, so added context does
    // not fail the row.
    EXPECT_NE(vectors.error().display().find(row.error), std::string::npos)
        << row.name << ": " << vectors.error().display();
  }
}

TEST(DirectCalls, UsageKindNamesAndSkillSections) {
  // "task" is a second name for the planner kind.
  EXPECT_EQ(targets::parse_model_usage_kind("task"), targets::ModelUsageKind::Planner);
  EXPECT_EQ(targets::parse_model_usage_kind("external_egress"), targets::ModelUsageKind::ExternalEgress);
  // Names are case-sensitive and the empty string is no default. The refusal lists the accepted
  // names.
  for (std::string_view refused : {"Task", "chatty", ""}) {
    auto read = targets::parse_model_usage_kind(refused);
    ASSERT_FALSE(read) << refused;
    EXPECT_NE(read.error().message().find("`chat`, `coding`, `planner`, `task`, `executor`"), std::string::npos);
  }
  using Opt = std::optional<std::string>;
  // The skills follow the system text after a blank line and a heading. Without a system text the
  // heading comes first with no blank line before it, and without skills the system text is
  // unchanged.
  EXPECT_EQ(invocation::gateway::compose_system_with_active_skills(Opt("S"), Opt("K")), Opt("S\n\n# Active skills\nK"));
  EXPECT_EQ(invocation::gateway::compose_system_with_active_skills(std::nullopt, Opt("K")), Opt("# Active skills\nK"));
  EXPECT_EQ(invocation::gateway::compose_system_with_active_skills(Opt("S"), std::nullopt), Opt("S"));
  EXPECT_EQ(invocation::gateway::compose_system_with_active_skills(std::nullopt, std::nullopt), std::nullopt);
  // Empty skills are not the same as absent ones: the heading is still added.
  EXPECT_EQ(invocation::gateway::compose_system_with_active_skills(Opt("S"), Opt("")), Opt("S\n\n# Active skills\n"));
}

}  // namespace
}  // namespace corvane::invocation::testing
