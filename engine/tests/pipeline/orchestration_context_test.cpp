// Delegator subtrees: which nodes are planned again as a sub-plan, the sub-plan's request,
// documents, versions and report, re-planning of failed nodes, and the plan-version rule.

#include "pipeline/execution/orchestration_context.h"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "pipeline/plan_test_support.h"
#include "roles/catalog_fixtures.h"
#include "roles/catalog/roles_catalog.h"
#include "support/scripted_model_client.h"
#include "support/temp_dir.h"

namespace corvane::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedNodeRunner;
using testing::ScriptedStep;

// Splices extra in verbatim just before the closing brace, so it must be empty or begin with its
// own comma. With id "a", type "agent" and extra `, "dependsOn": ["root"]` the result is
// {"nodeId": "a", "type": "agent", "task": "do a", "dependsOn": ["root"]}. The ids are not
// escaped, so keep quotes and backslashes out of them.
std::string context_node_json(const std::string& id, const std::string& type, const std::string& extra = "") {
  return fmt::format(R"({{"nodeId": "{}", "type": "{}", "task": "do {}"{}}})", id, type, id, extra);
}

std::string context_plan_json(const std::vector<std::string>& nodes) {
  return fmt::format(R"({{"nodes": [{}]}})", fmt::join(nodes, ", "));
}

// The task text follows from the id: "api" gives "mandate of api", which the request test expects
// word for word and the role test uses as a ranking term. The id is used twice in one call, so it
// must not be moved into the first argument.
PlanNode node_of(std::string id, PlanNodeType type) {
  PlanNode node = synthetic_plan_node(id, "mandate of " + id);
  node.type = type;
  return node;
}

class SubtreeTest : public ::testing::Test {
 protected:
  // The reply is read when the planner is called, not when the fixture is built, so a test may
  // assign planner_reply at any point before start(). Each call adds one entry to both lists, with
  // an empty string for a missing system prompt, so equal indexes belong to the same call. The
  // size of planner_users is how the tests count planning calls.
  SubtreeTest() {
    client->on_complete = [this](const corvane::testing::ScriptedCall& call) {
      planner_users.push_back(call.last_content);
      planner_systems.push_back(call.system.value_or(""));
      return Result<std::string>(planner_reply);
    };
  }

  // Builds a new context on each call but hands over the same runner and client, so recorded
  // starts and planner calls add up within a test. The runner pointer is taken at call time; a
  // test that replaces inner must do so first. A subtree's plan id is this plan_id, an underscore
  // and the node id: "shop" and "api" give "shop_api".
  OrchestrationContext context(std::uint32_t depth_limit = 2, bool delegation = true, std::string plan_id = "shop") {
    return OrchestrationContext(OrchestrationContext::Settings{
        inner, std::make_shared<const RoutedModelCaller>(client), "planner", fixture.context(), std::move(plan_id), "",
        nullptr, 0, depth_limit, delegation});
  }

  testing::PlanFixture fixture;
  // Both switches start out unset, so the environment the tests are launched from cannot change a
  // result. Tests that need a value put a second ScopedEnv on top for a narrower scope.
  ScopedEnv replan{"CORVANE_REPLAN", std::nullopt};
  ScopedEnv role_rules{"CORVANE_ROLE_RULES", std::nullopt};
  roles::ScopedLiveRoleCatalogReset no_roles;
  // Only the node id "bad" is scripted to fail; other ids finish with "done" and their id, as the
  // expected outputs show.
  std::shared_ptr<ScriptedNodeRunner> inner = std::make_shared<ScriptedNodeRunner>(
      std::map<std::string, std::vector<ScriptedStep>>{{"bad", {{"it broke", false}}}});
  std::shared_ptr<corvane::testing::ScriptedModelClient> client =
      std::make_shared<corvane::testing::ScriptedModelClient>();
  // The default plan is a chain, root then a then b, so the order of starts is fixed and can be
  // compared exactly.
  std::string planner_reply = context_plan_json({context_node_json("root", "root"), context_node_json("a", "agent", R"(, "dependsOn": ["root"])"),
                                         context_node_json("b", "agent", R"(, "dependsOn": ["a"])")});
  std::vector<std::string> planner_users;
  std::vector<std::string> planner_systems;
};

TEST_F(SubtreeTest, WhichNodesBecomeSubtrees) {
  // Role rules matter only for sub-delegators: these are planned under enforce but run plainly
  // under assign or off, while a delegator is planned under assign too. Turning delegation off
  // overrides the node type. The " OFF " row shows that case and surrounding spaces are ignored
  // for this switch.
  const struct {
    const char* name;
    PlanNodeType type;
    bool delegation;
    std::optional<std::string> mode;
    bool subtree;
  } cases[] = {
      {"a delegator", PlanNodeType::Delegator, true, std::nullopt, true},
      {"a sub-delegator under enforce", PlanNodeType::SubDelegator, true, "enforce", true},
      {"a sub-delegator under assign", PlanNodeType::SubDelegator, true, "assign", false},
      {"a sub-delegator with role rules off", PlanNodeType::SubDelegator, true, " OFF ", false},
      {"a delegator under assign", PlanNodeType::Delegator, true, "assign", true},
      {"an agent", PlanNodeType::Agent, true, std::nullopt, false},
      {"a delegator with delegation off", PlanNodeType::Delegator, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ScopedEnv mode("CORVANE_ROLE_RULES", c.mode);
    planner_users.clear();
    // The runner is shared by all rows and subtree rows add starts of their own, so a plain run is
    // checked as one more than before, not as a total.
    const auto before = inner->starts().size();
    const NodeRunResult result = context(2, c.delegation).start(node_of("api", c.type), 1, {});
    EXPECT_EQ(planner_users.size(), c.subtree ? 1u : 0u) << c.name;
    if (c.subtree) {
      EXPECT_TRUE(result.output.starts_with("delegated subtree 'api' (3 nodes):\n")) << c.name;
    } else {
      EXPECT_EQ(result.output, "done api") << c.name;
      EXPECT_EQ(inner->starts().size(), before + 1) << c.name;
    }
  }
}

TEST_F(SubtreeTest, TheSubPlanRequestReportAndDocuments) {
  const NodeRunResult result = context().start(node_of("api", PlanNodeType::Delegator), 1, {});
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.output, "delegated subtree 'api' (3 nodes):\n  [root] done root\n  [a] done a\n  [b] done b\n");
  EXPECT_TRUE(result.artifacts.empty());
  EXPECT_EQ(result.tokens_used, 0u);
  ASSERT_EQ(planner_users.size(), 1u);
  EXPECT_EQ(planner_users[0],
            "USER REQUEST (delegator subtree — plan the steps for this mandate):\nmandate of api\n\nMODE: goal\n")
      << "no files, no role binding and no roles list without a live catalogue";
  EXPECT_EQ(inner->starts(), (std::vector<std::string>{"root", "a", "b"}));
  // The sub-plan gets a folder of its own under plans, named by the joined id, and not one inside
  // the parent's folder.
  const fs::path dir = fixture.base / "plans" / "shop_api";
  EXPECT_TRUE(fs::exists(dir / "plan_v1.json"));
  EXPECT_TRUE(fs::exists(dir / "plan.json"));
  EXPECT_TRUE(fs::exists(dir / "state.json"));

  // A second run of the same node writes the next version (and resumes the sub-plan's state).
  context().start(node_of("api", PlanNodeType::Delegator), 1, {});
  EXPECT_TRUE(fs::exists(dir / "plan_v2.json"));
  // Versions 1 and 2 exist by now, so the next one is 3.
  EXPECT_EQ(next_plan_version(fixture.base, "shop_api"), 3u);
}

TEST_F(SubtreeTest, TheFilesListingLeadsTheRequest) {
  OrchestrationContext::Settings settings = context().settings();
  // The blank line and spaces around the listing are there to be trimmed: the request must hold
  // just "src/main.rs" followed by one empty line.
  settings.files_listing = "\n  src/main.rs \n";
  OrchestrationContext(settings).start(node_of("api", PlanNodeType::Delegator), 1, {});
  ASSERT_EQ(planner_users.size(), 1u);
  EXPECT_TRUE(planner_users[0].starts_with(
      "FILES ALREADY ON DISK (CONTINUE this project; do NOT switch language/framework):\nsrc/main.rs\n\nUSER REQUEST"))
      << planner_users[0];
}

TEST_F(SubtreeTest, AFailedOrUnusablePlanIsOneNodeCarryingTheMandate) {
  // The first pass has the planner call fail, the second has it succeed with text that is no plan.
  // Each pass uses its own plan id, so the second cannot resume the state saved by the first.
  for (bool fails : {true, false}) {
    client->on_complete = [fails](const corvane::testing::ScriptedCall&) {
      return fails ? Result<std::string>(tl::unexpected(EngineError::ai("down"))) : Result<std::string>("no plan");
    };
    const NodeRunResult result = context(2, true, fails ? "p1" : "p2").start(node_of("api", PlanNodeType::Delegator), 1, {});
    // The fallback node is called root, not api, so the runner answers "done root" although the
    // mandate came from api.
    EXPECT_EQ(result.output, "delegated subtree 'api' (1 nodes):\n  [root] done root\n");
    EXPECT_TRUE(result.finished);
  }
}

TEST_F(SubtreeTest, ABlockedSubtreeIsNotFinished) {
  planner_reply = context_plan_json({context_node_json("root", "root"), context_node_json("bad", "agent", R"(, "dependsOn": ["root"])")});
  const NodeRunResult result = context().start(node_of("api", PlanNodeType::Delegator), 1, {});
  EXPECT_FALSE(result.finished);
  // A failed subtree still reports every node, including the output of those that finished.
  EXPECT_EQ(result.output, "delegated subtree 'api' (2 nodes):\n  [root] done root\n  [bad] it broke\n");
}

TEST_F(SubtreeTest, ASubtreeFailedInternallyWhenOneOfItsNodesWas) {
  planner_reply = context_plan_json({context_node_json("root", "root"), context_node_json("bad", "agent", R"(, "dependsOn": ["root"])")});
  for (bool internal : {false, true}) {
    // The runner has to be replaced before context() is called, since the context keeps the
    // pointer it is given.
    SCOPED_TRACE(internal);
    // The output reads like an internal failure either way: only the node's own word counts.
    inner = std::make_shared<ScriptedNodeRunner>(std::map<std::string, std::vector<ScriptedStep>>{
        {"bad", {{"(node error: it broke)", false, 0, {}, internal}}}});
    const NodeRunResult result = context().start(node_of("api", PlanNodeType::Delegator), 1, {});
    EXPECT_EQ(result.internal_error, internal);
  }
}

TEST_F(SubtreeTest, AtTheDepthLimitADelegatorRunsAsAPlainNode) {
  planner_reply = context_plan_json({context_node_json("root", "root"), context_node_json("inner", "delegator", R"(, "dependsOn": ["root"])")});
  // With limit 1 the outer node is still planned, but its nested delegator sits one level down and
  // goes to the runner as it is.
  const NodeRunResult result = context(1).start(node_of("api", PlanNodeType::Delegator), 1, {});
  EXPECT_EQ(planner_users.size(), 1u) << "the nested delegator is not planned again";
  EXPECT_EQ(result.output, "delegated subtree 'api' (2 nodes):\n  [root] done root\n  [inner] done inner\n");
  // With limit 0 not even the outermost delegator is planned.
  EXPECT_EQ(context(0).start(node_of("top", PlanNodeType::Delegator), 1, {}).output, "done top");
}

TEST_F(SubtreeTest, ReplanningOnlyWithExactlyOne) {
  // The value is compared exactly, with no trimming, unlike the role rules switch: " 1" and "1 "
  // do not count. Even "1" has no effect while delegation is off.
  const struct {
    std::optional<std::string> value;
    bool delegation;
    bool replans;
  } cases[] = {
      {"1", true, true}, {"true", true, false}, {" 1", true, false}, {"1 ", true, false},
      {std::nullopt, true, false}, {"1", false, false},
  };
  for (const auto& c : cases) {
    ScopedEnv replan_value("CORVANE_REPLAN", c.value);
    planner_users.clear();
    const NodeRunResult result =
        context(2, c.delegation, "r" + std::to_string(c.replans)).start(node_of("bad", PlanNodeType::Agent), 1, {});
    EXPECT_EQ(planner_users.size(), c.replans ? 1u : 0u) << c.value.value_or("unset");
    // The node itself fails first. Its replacement plan is the default chain, which has no node
    // called "bad", so a re-planned run ends as finished.
    EXPECT_EQ(result.finished, c.replans) << c.value.value_or("unset");
    if (!c.replans) {
      EXPECT_EQ(result.output, "it broke");
    }
  }
}

TEST_F(SubtreeTest, AReplannedSubtreeThatFailsLeavesTheFirstResult) {
  ScopedEnv replan_value("CORVANE_REPLAN", "1");
  planner_reply = context_plan_json({context_node_json("root", "root"), context_node_json("bad", "agent", R"(, "dependsOn": ["root"])")});
  // At depth limit 1 the failing node inside the subtree is not planned again.
  const NodeRunResult result = context(1).start(node_of("bad", PlanNodeType::Agent), 1, {});
  EXPECT_EQ(planner_users.size(), 1u);
  EXPECT_FALSE(result.finished);
  // The output is the node's own text and not a "delegated subtree" report, although a subtree was
  // planned and run in between.
  EXPECT_EQ(result.output, "it broke");
}

TEST_F(SubtreeTest, UnderEnforceTheMandatesRoleAndTheRetrievedRolesReachThePlanner) {
  roles::RoleRuleSet lead = roles::fixtures::ranked_role(
      "role_def_lead", {"mandate", "of api", "api"}, {roles::RoleComponent::Delegator, roles::RoleComponent::SubDelegator});
  // This text is expected at the head of the planner's system prompt, whereas the roles list in
  // the user message shows "Role lead." for the same role.
  lead.one_liner = "Leads API work.";
  roles::fixtures::LiveCatalog live{roles::fixtures::catalog_of({lead})};
  PlanNode node = node_of("api", PlanNodeType::Delegator);
  node.role_id = "role_def_lead";
  const std::string roles_list =
      "ROLES (optional per-node behavioral roles — set a node's roleId to AT MOST one exact id from this list; omit "
      "when none fits; never invent ids):\n- role_def_lead — Role lead.\n\nUSER REQUEST";
  // The catalogue and the node's roleId are the same in both passes, so any difference comes from
  // the mode alone. Under assign the delegator is still planned, but without mandate rules, roles
  // list, system prompt lead or log line.
  for (const char* mode : {"enforce", "assign"}) {
    ScopedEnv rules("CORVANE_ROLE_RULES", mode);
    planner_users.clear();
    planner_systems.clear();
    ScopedLogCapture logs;
    context(2, true, std::string("lane-") + mode).start(node, 1, {});
    ASSERT_EQ(planner_users.size(), 1u) << mode;
    const bool enforce = std::string(mode) == "enforce";
    EXPECT_EQ(planner_users[0].starts_with("DELEGATOR MANDATE RULES:\n"), enforce) << planner_users[0];
    EXPECT_EQ(planner_users[0].find(roles_list) != std::string::npos, enforce) << planner_users[0];
    EXPECT_EQ(planner_systems[0].starts_with("Leads API work.\n\n"), enforce) << mode;
    bool logged = false;
    for (const auto& entry : logs.entries()) {
      logged = logged || (entry.target == kOrchestrateLogTarget &&
                          entry.message == "[role_rules] role_bound node='api' role='role_def_lead' source=planner "
                                           "(delegator lane)");
    }
    EXPECT_EQ(logged, enforce) << mode;
  }
}

TEST_F(SubtreeTest, ASubPlanIdThatIsNoPlainFolderRunsNothing) {
  // The joined id becomes "a/b_api", whose slash would make it two path components. The refusal
  // comes before the planner call, so no model call, node start or folder results.
  const NodeRunResult result = context(2, true, "a/b").start(node_of("api", PlanNodeType::Delegator), 1, {});
  EXPECT_FALSE(result.finished);
  EXPECT_EQ(result.output,
            "delegated subtree 'api' not run: its plan id \"a/b_api\" is not one plain path component");
  EXPECT_TRUE(planner_users.empty());
  EXPECT_TRUE(inner->starts().empty());
  EXPECT_FALSE(fs::exists(fixture.base / "plans" / "a"));
}

// The files pile up in one folder, and the order of the steps matters: the refused names come
// first, while the expected answer is still 1, and they stay in place for the later checks.
TEST(NextPlanVersion, CountsOnlyWellFormedNames) {
  corvane::testing::TempDir dir;
  EXPECT_EQ(next_plan_version(dir.path(), "shop_api"), 1u) << "no directory";
  EXPECT_EQ(next_plan_version(dir.path(), "../x"), 1u) << "a refused id";
  const fs::path plans = dir.path() / "plans" / "p";
  fs::create_directories(plans);
  EXPECT_EQ(next_plan_version(dir.path(), "p"), 1u) << "an empty directory";
  for (const char* name : {"plan_v.json", "plan_vx.json", "plan_v-1.json", "plan_v2.txt", "plan_v99999999999.json",
                           "plan_v 7.json", "plan.json", "xplan_v9.json"}) {
    corvane::testing::write_text(plans / name, "{}");
  }
  EXPECT_EQ(next_plan_version(dir.path(), "p"), 1u);
  corvane::testing::write_text(plans / "plan_v+3.json", "{}");
  // A leading plus sign is accepted, although a minus sign or a space is not. The result is the
  // highest version plus one, so gaps are not filled: 3 gives 4 with no versions 1 or 2 present.
  EXPECT_EQ(next_plan_version(dir.path(), "p"), 4u);
  corvane::testing::write_text(plans / "plan_v0010.json", "{}");
  // Leading zeros are read as decimal, so 0010 is 10 and the next is 11.
  EXPECT_EQ(next_plan_version(dir.path(), "p"), 11u);
  corvane::testing::write_text(plans / "plan_v4294967295.json", "{}");
  // This is the largest 32-bit unsigned value; adding one would wrap to 0, so the result stays
  // put.
  EXPECT_EQ(next_plan_version(dir.path(), "p"), 4294967295u) << "the largest version stays the largest";
}

}  // namespace
}  // namespace corvane::pipeline
