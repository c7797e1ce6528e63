/*
 * Checks how a turn's configuration id becomes a model client, role bindings and an execution
 * flow. resolve() calls resolve_turn_scope against a fake API that publishes "cfg-b", and the
 * tests count the requests there to tell a cache hit from a fetch. The caches belong to the
 * fixture, so turns resolved one after another in a test share them, under keys such as "cfg-b@0".
 * When a scope cannot be fetched or is not needed, the turn gets the shared client with no
 * bindings and no flow.
 */
#include "serve/turn/scope_resolver.h"

#include <gtest/gtest.h>

#include "routing/routing_client.h"
#include "core/seams.h"
#include "support/fake_config_api.h"
#include "support/fake_product_api.h"
#include "support/scripted_model_client.h"

namespace corvane::serve::turn {
namespace {

using published_config::state::config_state_key;
using published_config::state::ConfigStateKey;
using testing::FakeConfigState;

// Only the agent role is bound in the catalog. deviceUseModel names no item there, so its binding
// later carries "screen-model" as both id and name. The flow goes in unchecked, which lets a test
// publish one that cannot be read.
json::Value published(json::Value flow) {
  return json::Value{
      {"configId", "cfg-b"},
      {"version", "2"},
      {"models",
       {{"items", json::Value::array({{{"id", "gpt"}, {"name", "GPT"}, {"provider", "cloud"}}})},
        {"roles", {{"agent", "gpt"}}}}},
      {"deviceUseModel", "screen-model"},
      {"executionFlow", std::move(flow)},
  };
}

// The scope resolution of turns against a fake product API that publishes "cfg-b".
class TurnDriverScopeResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    config_api.install(api);
    publish(json::Value{{"execution", {{"deviceUse", false}}}});
    api.start();
    settings.emplace(api.engine_settings());
    shared = std::make_shared<routing::RoutingClient>(
        routing::new_routing_client(std::make_shared<testing::ScriptedModelClient>("embedded", false)));
  }

  void publish(json::Value flow) {
    config_api.update([&](FakeConfigState& state) {
      state.document = published(std::move(flow));
      state.secrets["cfg-b"] = json::Value{{"values", {{"API_TOKEN", "token-value-123"}}}};
    });
  }

  // The default "0" is the version a turn gets on a configuration other than the default one.
  TurnScopeResolution resolve(const std::string& config_id, const std::string& version = "0") {
    return resolve_turn_scope(config_id, config_state_key(config_id, version), default_key, shared, caches,
                              published_config_source());
  }

  // Both counts add up over a whole test and are not reset between turns, so an unchanged number
  // means that no further request was made.
  std::size_t fetches() const { return api.requests_to("/v1/config").size(); }
  std::size_t secret_pulls() const { return api.requests_to("/v1/configs/cfg-b/secrets").size(); }

  // Members are set up in declaration order, so these variables are in place before the fake API
  // and the settings exist, whatever the host's environment holds.
  ScopedEnv key{"CORVANE_KEY", "ck-test-account-key"};
  ScopedEnv config_api_variable{"CORVANE_CONFIG_API", std::nullopt};
  ScopedEnv sealing{"CORVANE_SEAL_CONFIG", "0"};
  testing::FakeProductApi api;
  testing::FakeConfigApi config_api;
  // An optional, because its value comes from the fake API, which SetUp starts first.
  std::optional<testing::ScopedEngineSettings> settings;
  const ConfigStateKey default_key = config_state_key("cfg-a", "7");
  std::shared_ptr<const llm::ModelClient> shared;
  ScopeCaches caches;
};

TEST_F(TurnDriverScopeResolution, DefaultConfigurationAndRoutingOffUseTheSharedClient) {
  const struct {
    const char* name;
    std::optional<std::string> routing;
    std::string config_id;
    std::string version;
  } cases[] = {
      {"the default configuration", std::nullopt, "cfg-a", "7"},
      {"routing off", "0", "cfg-b", "0"},
      {"routing off for the default", "0", "cfg-a", "7"},
  };
  for (const auto& c : cases) {
    // A nullopt leaves the variable unset, so the first row runs with routing on and gets the
    // shared client for being the default configuration. The other two rows get it because of the
    // switch.
    ScopedEnv routing("CORVANE_SESSION_ROUTING", c.routing);
    auto resolution = resolve(c.config_id, c.version);
    EXPECT_EQ(resolution.client, shared) << c.name;
    EXPECT_FALSE(resolution.bindings) << c.name;
    EXPECT_FALSE(resolution.flow) << c.name;
    EXPECT_FALSE(caches.bindings(c.config_id + "@" + c.version)) << c.name;
  }
  EXPECT_EQ(fetches(), 0u);
}

TEST_F(TurnDriverScopeResolution, FirstTurnFetchesAndCachesThenLaterTurnsFetchNothing) {
  ScopedEnv routing("CORVANE_SESSION_ROUTING", "1");  // any value but "0" leaves it on
  auto first = resolve("cfg-b");
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(secret_pulls(), 1u);
  ASSERT_TRUE(first.bindings);
  EXPECT_EQ(first.bindings->binding(routing::RoleSlot::Agent), (model::ModelRef{model::ModelRef::Catalog{"gpt", "GPT"}}));
  EXPECT_EQ(first.bindings->binding(routing::RoleSlot::DeviceUse),
            (model::ModelRef{model::ModelRef::Catalog{"screen-model", "screen-model"}}));
  ASSERT_TRUE(first.flow);
  // The default flow has device use on, so false here proves that the published flow was read.
  EXPECT_FALSE(first.flow->execution.device_use);

  // The turn routes through its own copy of the routing client, with its bindings.
  auto copy = std::dynamic_pointer_cast<const routing::RoutingClient>(first.client);
  ASSERT_TRUE(copy);
  EXPECT_NE(first.client, shared);
  EXPECT_EQ(copy->turn_bindings, first.bindings);

  auto second = resolve("cfg-b");
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(secret_pulls(), 1u);
  EXPECT_EQ(second.bindings, first.bindings);
  EXPECT_EQ(second.flow, first.flow);
}

TEST_F(TurnDriverScopeResolution, UnreadableFlowCachesTheDefaultFlow) {
  // The fetch succeeds but its flow cannot be read. The default flow is then returned and also
  // cached, unlike after a failed fetch, which caches nothing.
  publish(json::Value{{"intake", json::Value::object()}});
  auto resolution = resolve("cfg-b");
  ASSERT_TRUE(resolution.flow);
  EXPECT_EQ(*resolution.flow, flow::default_execution_flow());
  EXPECT_TRUE(resolution.flow->execution.device_use);
  EXPECT_EQ(caches.flow("cfg-b@0"), flow::default_execution_flow());
}

TEST_F(TurnDriverScopeResolution, MissingFlowIsFetchedWhileCachedBindingsStay) {
  // Only the bindings are cached beforehand, so the missing flow forces one fetch. The fetched
  // document has bindings of its own, with the agent on "gpt", and these must not replace the
  // cached Planner binding.
  routing::SegmentConfig cached = routing::default_segment_config();
  routing::set_role_binding(cached, routing::RoleSlot::Planner, model::ModelRef{model::ModelRef::Embedded{"mine"}});
  caches.store_bindings("cfg-b@0", cached);
  auto resolution = resolve("cfg-b");
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(resolution.bindings, cached);
  EXPECT_EQ(caches.bindings("cfg-b@0"), cached);
  EXPECT_TRUE(caches.flow("cfg-b@0"));
}

TEST_F(TurnDriverScopeResolution, FailedFetchCachesNothingAndTheNextTurnTriesAgain) {
  // The failure is not remembered: the fetch count equals the turn number, 1 and then 2. Each turn
  // still gets a usable client.
  config_api.update([](FakeConfigState& state) { state.status = 500; });
  for (int turn = 1; turn <= 2; ++turn) {
    auto resolution = resolve("cfg-b");
    EXPECT_EQ(resolution.client, shared);
    EXPECT_FALSE(resolution.bindings);
    EXPECT_FALSE(resolution.flow);
    EXPECT_EQ(fetches(), static_cast<std::size_t>(turn));
  }
  // Secrets are not asked for when the configuration document did not arrive.
  EXPECT_EQ(secret_pulls(), 0u);
}

}  // namespace
}  // namespace corvane::serve::turn
