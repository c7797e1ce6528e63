/*
 * Drives the boot steps for the gateway policy plane, the missions and the default model role. A
 * test sets an environment variable, calls the step, then compares its return value, the captured
 * status lines and the process-wide state it left behind. The gateway steps write to slots that
 * outlive a test, so the order of calls inside a test matters and an installed predicate has to be
 * taken out again. The mission steps leave their state on disk under the private home.
 */
#include <gtest/gtest.h>

#include "flow/mission_hub.h"
#include "flow/mission_manager.h"
#include "flow/mission_store.h"
#include "invocation/chain/builtin/egress_routes.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/grant/worker_gate_state.h"
#include "invocation/invocation.h"
#include "invocation/plugins/configured_plugin_table.h"
#include "routing/role_bindings.h"
#include "serve/artery/artery_home.h"
#include "serve/boot/catalog_phase.h"
#include "serve/boot/agent_phase.h"

namespace corvane::serve::boot {
namespace {

using testing::ArteryHome;
using testing::config_from;

// Whether the secret-egress floor would treat a call under `role` as leaving the host.
bool role_call_leaves_host(const std::string& role) {
  // The role travels as the target name, for example "role:agent", with an empty payload, so the
  // answer depends on the role predicate installed at that moment and not on content.
  auto call = invocation::Invocation::create(invocation::Principal{"thread-1", "cli"}, invocation::TargetKind::Model,
                                             invocation::TargetRef{"role:" + role, "infer"}, json::Value::object());
  return invocation::chain::builtin::payload_may_leave_host(call, json::Value::object());
}

// The cast also gives null for a null table, so false means either no plugin table or one of
// another type.
bool configured_plugin_table_installed() {
  return dynamic_cast<const invocation::plugins::ConfiguredPluginTable*>(
             invocation::gateway::global_gateway()->plugin_table().get()) != nullptr;
}

// The off case has to run first: once a gate state is installed the slot keeps it, and the null
// check below could no longer hold.
TEST(ArteryGatewayPlane, OnlyExactlyZeroSwitchesThePlaneOffAndTheSlotsKeepTheFirstWrite) {
  ArteryHome home;
  {
    ScopedEnv off("CORVANE_GATEWAY_CONFIG", "0");
    install_gateway_policy_plane(nullptr);
  }
  EXPECT_EQ(invocation::grant::installed_worker_gate_state(), nullptr);
  EXPECT_TRUE(role_call_leaves_host("agent")) << "no externality probe: every role counts as external";

  const struct {
    std::optional<std::string> value;
    bool published;
    const char* line;
  } rows[] = {
      {" 0", false, "corvane: gateway plane ON — authz + externality probe installed (no published config)"},
      {"00", false, "corvane: gateway plane ON — authz + externality probe installed (no published config)"},
      {std::nullopt, true, "corvane: gateway plane ON — authz + externality probe + published config applied"},
  };
  // Holding the first state for the whole loop keeps it alive, so a later state cannot compare
  // equal by reusing its address.
  std::shared_ptr<invocation::grant::WorkerGateState> first;
  // The published row comes last because the two before it check that no configured plugin table
  // is installed yet. Those two also show that " 0" and "00" are not read as zero.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.value_or("unset"));
    ScopedEnv value("CORVANE_GATEWAY_CONFIG", row.value);
    const auto latest = config_from(R"({"configId": "c", "plugins": []})");
    install_gateway_policy_plane(row.published ? &latest : nullptr);
    auto state = invocation::grant::installed_worker_gate_state();
    ASSERT_NE(state, nullptr);
    if (!first) first = state;
    EXPECT_EQ(state, first) << "a later write is dropped";
    // The capture spans the whole test, so the newest line belongs to this row and the off line
    // stays at the front.
    EXPECT_EQ(home.lines().back(), row.line);
    EXPECT_EQ(configured_plugin_table_installed(), row.published);
  }
  EXPECT_EQ(home.lines().front(), "corvane: gateway policy plane OFF (CORVANE_GATEWAY_CONFIG=0)");
  // The same call gave true while the plane was off, so the changed answer shows that the probe is
  // now in use.
  EXPECT_FALSE(role_call_leaves_host("agent")) << "the agent role is bound to an embedded model by default";
  EXPECT_TRUE(role_call_leaves_host("not-a-role"));
}

TEST(ArteryGatewayPlane, AnInstalledRolePredicateIsKept) {
  ArteryHome home;
  // The predicate says true for everything, while the probe would say false for "agent" under the
  // default bindings. A true answer after the install therefore shows that the step did not
  // replace it.
  invocation::chain::builtin::set_role_predicate([](std::string_view) { return true; });
  install_gateway_policy_plane(nullptr);
  EXPECT_TRUE(role_call_leaves_host("agent"));
  // The predicate is process-wide, so it is cleared before another test can inherit it.
  invocation::chain::builtin::set_role_predicate(nullptr);
}

TEST(ArteryGatewayPlane, ExternalityFollowsTheCurrentBindings) {
  ArteryHome home;
  auto bindings = routing::default_segment_config();
  // Only the agent role moves to a catalog model. Planner and embedder keep their defaults and
  // stay internal, while an unknown name counts as external.
  routing::set_role_binding(bindings, routing::RoleSlot::Agent, model::ModelRef{model::ModelRef::Catalog{"e1", "gpt"}});
  ASSERT_TRUE(routing::save_segment_config(bindings));
  const struct {
    const char* role;
    bool external;
  } rows[] = {
      {"no-such-role", true},
      {"Agent", true},
      {"agent", true},
      {"planner", false},
      {"embedder", false},
  };
  for (const auto& row : rows) EXPECT_EQ(externality_probe(row.role), row.external) << row.role;

  // The probe is not reinstalled or told about the change. Saving the edited bindings is enough to
  // turn planner from false to true.
  routing::set_role_binding(bindings, routing::RoleSlot::Planner, model::ModelRef{model::ModelRef::Catalog{"e2", "x"}});
  ASSERT_TRUE(routing::save_segment_config(bindings));
  EXPECT_TRUE(externality_probe("planner")) << "roles.json is read at every call";
}

TEST(ArteryMissions, OnlyExactlyOneSwitchesMissionsOn) {
  ArteryHome home;
  // The value is compared untrimmed, so " 1" and "1 " leave missions off, and the status line is
  // the same as for an unset variable.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("true"),
                                           std::optional<std::string>(" 1"), std::optional<std::string>("1 ")}) {
    ScopedEnv missions("CORVANE_MISSIONS", value);
    EXPECT_FALSE(start_missions()) << value.value_or("unset");
    EXPECT_EQ(home.lines().back(), "corvane: missions: off (default; CORVANE_MISSIONS unset)");
  }
  // Checked before missions are switched on, to show that the off path does not even create the
  // directory.
  EXPECT_FALSE(std::filesystem::exists(flow::resolve_missions_dir()));

  ScopedEnv missions("CORVANE_MISSIONS", "1");
  auto handle = start_missions();
  ASSERT_TRUE(handle);
  ASSERT_NE(handle->manager, nullptr);
  ASSERT_NE(handle->hub, nullptr);
  EXPECT_EQ(handle->manager->store->root, home.dir().path() / "missions");
  EXPECT_TRUE(handle->hub->history("any").empty());
  EXPECT_EQ(home.lines().back(),
            "corvane: missions: ENABLED (complex turns promote to durable Missions; ObserveMission live)")
      << "nothing to settle, no recovery line";
}

TEST(ArteryMissions, RecoveryReportsWhatItSettled) {
  ArteryHome home;
  ScopedEnv missions("CORVANE_MISSIONS", "1");
  // This store uses the directory that the start step resolves, so the mission created through it
  // looks like one left open by an earlier run. Recovery then counts it as failed 1.
  auto store = std::make_shared<const flow::MissionStore>(flow::MissionStore{flow::resolve_missions_dir()});
  auto left_open = flow::new_mission_manager(store);
  ASSERT_TRUE(flow::create_goal_mission(left_open, "goal", "thr", "/ws", flow::MissionMode::Goal, {}, 1));

  ASSERT_TRUE(start_missions());
  EXPECT_EQ(home.lines().back(), "corvane: mission recovery — parked 0, reindexed 0, failed 1");
}

TEST(ArteryDefaultRole, TheModelVariableAsWrittenElseChat) {
  // Unset and empty both give "chat". Other text is passed on untrimmed, so " coding " keeps its
  // blanks.
  const struct {
    std::optional<std::string> value;
    std::string role;
  } rows[] = {{std::nullopt, "chat"}, {"", "chat"}, {" coding ", " coding "}, {"coding", "coding"}};
  for (const auto& row : rows) {
    ScopedEnv model("CORVANE_MODEL", row.value);
    EXPECT_EQ(default_model_role(), row.role);
  }
}

}  // namespace
}  // namespace corvane::serve::boot
