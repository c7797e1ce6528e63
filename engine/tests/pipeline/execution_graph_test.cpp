// The plan graph: from a planner's reply to a validated graph or the fallback, the checks of
// validation, and the plan document on disk.

#include "pipeline/graph/execution_graph.h"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "pipeline/graph/plan_document.h"
#include "secrets/session_scope.h"
#include "support/temp_dir.h"

namespace corvane::pipeline {
namespace {

namespace fs = std::filesystem;

std::string node(std::string_view id, std::string_view type, std::string_view extra = "") {
  return fmt::format(R"({{"nodeId": "{}", "type": "{}", "task": "do {}"{}{}}})", id, type, id,
                     extra.empty() ? "" : ", ", extra);
}

std::string plan(std::initializer_list<std::string> nodes) {
  std::string joined;
  for (const auto& n : nodes) joined += (joined.empty() ? "" : ", ") + n;
  return fmt::format(R"({{"planId": "p-9", "version": 7, "nodes": [{}]}})", joined);
}

std::vector<std::string> ids_of(const ExecutionGraph& graph) {
  std::vector<std::string> ids;
  for (const auto& n : graph.nodes) ids.push_back(n.node_id);
  return ids;
}

bool is_fallback(const ExecutionGraph& graph, std::string_view goal) {
  return graph.nodes.size() == 1 && graph.nodes[0].node_id == "root" && graph.nodes[0].type == PlanNodeType::Root &&
         graph.nodes[0].task == goal && graph.nodes[0].agent_ref == "synthetic";
}

TEST(BuildExecutionGraph, KeepsAUsablePlanAndFallsBackOtherwise) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<std::string> ids;  // empty: the fallback graph
  };
  const std::string two = plan({node("root", "root"), node("b", "agent", R"("dependsOn": ["root"])")});
  const Case cases[] = {
      {"prose around the JSON", "Here is the plan:\n" + two + "\nGood luck {later}.", {"root", "b"}},
      {"a brace pair before it", "Use {x} as a placeholder. " + two, {}},
      {"braces and escaped quotes in strings",
       plan({node("root", "root", R"("request": "close } and open { and say \"}\" \\")")}), {"root"}},
      {"no brace at all", "I cannot plan this.", {}},
      {"an unclosed object", two.substr(0, two.size() - 1), {}},
      {"not a graph", R"({"steps": []})", {}},
      {"a node that does not read", plan({node("root", "Root")}), {}},
      {"no nodes", plan({}), {}},
      {"no root", plan({node("a", "agent")}), {}},
      {"a cycle", plan({node("root", "root"), node("a", "agent", R"("dependsOn": ["b"])"),
                        node("b", "agent", R"("dependsOn": ["a"])")}), {}},
      {"a missing dependency", plan({node("root", "root", R"("dependsOn": ["ghost"])")}), {}},
      {"a duplicate id", plan({node("root", "root"), node("root", "agent")}), {}},
      {"a forbidden worker", plan({node("root", "root", R"("tools": {"workers": ["shell.any"]})")}), {}},
      {"a bad placement", plan({node("root", "root", R"("placement": {"require": ["gpu"]})")}), {}},
      {"node id ../x", plan({node("root", "root"), node("../x", "agent")}), {}},
      {"node id a/b", plan({node("root", "root"), node("a/b", "agent")}), {}},
      {"node id ..", plan({node("root", "root"), node("..", "agent")}), {}},
      {"node id with NUL", plan({node("root", "root"), node("a\\u0000b", "agent")}), {}},
      {"parallelGroup null as the planner is told",
       plan({node("root", "root", R"("parallelGroup": null)"),
             node("b", "agent", R"("parallelGroup": null, "dependsOn": ["root"])")}),
       {"root", "b"}},
      {"malformed roleId is stripped, not fatal", plan({node("root", "root", R"("roleId": "role_admin")")}), {"root"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExecutionGraph graph = build_execution_graph("p-1", 2, "the goal", c.reply);
    EXPECT_EQ(graph.plan_id, "p-1");
    EXPECT_EQ(graph.version, 2u);
    if (c.ids.empty()) {
      EXPECT_TRUE(is_fallback(graph, "the goal")) << fmt::format("{}", fmt::join(ids_of(graph), ","));
    } else {
      EXPECT_EQ(ids_of(graph), c.ids);
    }
  }
}

TEST(BuildExecutionGraph, TheFallbackIsOneSyntheticRoot) {
  const ExecutionGraph graph = build_execution_graph("p", 3, "ship it", "");
  PlanNode expected = synthetic_plan_node("root", "ship it");
  expected.type = PlanNodeType::Root;
  EXPECT_EQ(graph, (ExecutionGraph{"p", 3, {expected}}));
  const PlanNode synthetic = synthetic_plan_node("n", "task");
  EXPECT_EQ(synthetic.type, PlanNodeType::SubAgent);
  EXPECT_EQ(synthetic.agent_ref, "synthetic");
  EXPECT_EQ(synthetic.max_iterations, 1u);
  EXPECT_FALSE(synthetic.placement.has_value());
}

TEST(FirstBalancedObject, CountsOnlyBracesOutsideStrings) {
  EXPECT_EQ(first_balanced_object(R"(a {"k": "}\"{"} b})"), R"({"k": "}\"{"})");
  EXPECT_EQ(first_balanced_object("x {a {b} c} {d}"), "{a {b} c}");
  EXPECT_EQ(first_balanced_object("{ never closed"), std::nullopt);
  EXPECT_EQ(first_balanced_object("no object"), std::nullopt);
}

TEST(StripMalformedRoleIds, KeepsSlugsAndDropsTheRest) {
  struct Case {
    std::string role_id;
    bool kept;
  };
  const Case cases[] = {{"role_def_build-api", true}, {"role_usr_my_role2", true}, {"role_def_", false},
                        {"role_admin", false},         {"role_usr_Build", false},   {"role_def_a b", false}};
  ExecutionGraph graph;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    PlanNode n = synthetic_plan_node(fmt::format("n{}", i), "t");
    n.role_id = cases[i].role_id;
    n.resolved_role = "role_def_claimed";
    graph.nodes.push_back(n);
  }
  const auto warnings = strip_malformed_role_ids(graph);
  std::size_t removed = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].role_id);
    EXPECT_FALSE(graph.nodes[i].resolved_role.has_value());
    if (cases[i].kept) {
      EXPECT_EQ(graph.nodes[i].role_id, cases[i].role_id);
    } else {
      EXPECT_FALSE(graph.nodes[i].role_id.has_value());
      ASSERT_LT(removed, warnings.size());
      EXPECT_EQ(warnings[removed++],
                fmt::format("node 'n{}': malformed roleId '{}' stripped (want role_def_<slug> | role_usr_<slug>)", i,
                            cases[i].role_id));
    }
  }
  EXPECT_EQ(warnings.size(), removed);
}

TEST(CheckWorkerSubjects, PassesForbidsAndRefusesMalformed) {
  struct Case {
    std::string subject;
    std::string message;  // empty: passes
  };
  const Case cases[] = {
      {"file.read", ""},
      {"research.store.*", ""},
      {"file.read:/tmp/x", ""},
      {"a.*.*", ""},
      {"shell.anything", "forbidden command-shaped worker subject 'shell.anything' (no exec, PRD 7.6)"},
      {"cmd", "forbidden command-shaped worker subject 'cmd' (no exec, PRD 7.6)"},
      {"sys.cmd.run", "forbidden command-shaped worker subject 'sys.cmd.run' (no exec, PRD 7.6)"},
      {"tools.exec.*", "forbidden command-shaped worker subject 'tools.exec.*' (no exec, PRD 7.6)"},
      {"  code.eval : x", "forbidden command-shaped worker subject 'code.eval' (no exec, PRD 7.6)"},
      {"file.Read", "malformed worker subject 'file.Read'"},
      {"file..read", "malformed worker subject 'file..read'"},
      {" : x", "empty worker subject in grant ' : x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(check_worker_subjects({c.subject}).value_or(""), c.message);
  }
  EXPECT_EQ(check_worker_subjects({"file.read", "x.run", "Bad"}).value_or(""),
            "forbidden command-shaped worker subject 'x.run' (no exec, PRD 7.6)");
}

TEST(CheckPlacementConstraints, AcceptsKnownKindsOnly) {
  struct Case {
    std::string constraint;
    std::string message;
  };
  const Case cases[] = {
      {"idle", ""},
      {"mcp:github", ""},
      {"model.gguf:small", ""},
      {"cell:", ""},
      {"webSearch:on", ""},
      {"gpu", "malformed placement constraint 'gpu' (want kind:value)"},
      {"gpu:1", "unknown placement constraint kind 'gpu'"},
      {"Mcp:x", "unknown placement constraint kind 'Mcp'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.constraint);
    EXPECT_EQ(check_placement_constraints(Placement{std::nullopt, {c.constraint}, {}, {}}).value_or(""), c.message);
    EXPECT_EQ(check_placement_constraints(Placement{std::nullopt, {}, {c.constraint}, {}}).value_or(""), c.message);
  }
  EXPECT_EQ(check_placement_constraints(Placement{std::nullopt, {"idle"}, {"bad"}, {}}).value_or(""),
            "malformed placement constraint 'bad' (want kind:value)");
}

TEST(ValidateExecutionGraph, ReportsTheFirstFailureInOrder) {
  auto graph_of = [](std::string_view text) {
    auto graph = deserialize_execution_graph(text);
    EXPECT_TRUE(graph) << graph.error().message();
    return graph.value_or(ExecutionGraph{});
  };
  auto cycle = validate_execution_graph(graph_of(plan({node("root", "root"), node("a", "agent", R"("dependsOn": ["b"])"),
                                                       node("b", "agent", R"("dependsOn": ["a"])")})));
  ASSERT_FALSE(cycle);
  auto* stuck = std::get_if<GraphError::Cycle>(&cycle.error().reason);
  ASSERT_NE(stuck, nullptr);
  std::sort(stuck->node_ids.begin(), stuck->node_ids.end());
  EXPECT_EQ(stuck->node_ids, (std::vector<std::string>{"a", "b"}));

  auto self = validate_execution_graph(graph_of(plan({node("root", "root", R"("dependsOn": ["root"])")})));
  ASSERT_FALSE(self);
  EXPECT_TRUE(std::holds_alternative<GraphError::Cycle>(self.error().reason));

  // A duplicate is found before a missing root.
  auto duplicate = validate_execution_graph(graph_of(plan({node("a", "agent"), node("a", "agent")})));
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(std::holds_alternative<GraphError::DuplicateNode>(duplicate.error().reason));

  auto unsafe = validate_execution_graph(graph_of(plan({node("root", "root"), node("..", "agent")})));
  ASSERT_FALSE(unsafe);
  auto* invalid = std::get_if<GraphError::InvalidNode>(&unsafe.error().reason);
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->node_id, "..");

  auto missing = validate_execution_graph(graph_of(plan({node("root", "root", R"("dependsOn": ["x"])")})));
  ASSERT_FALSE(missing);
  auto* dependency = std::get_if<GraphError::MissingDependency>(&missing.error().reason);
  ASSERT_NE(dependency, nullptr);
  EXPECT_EQ(dependency->dependency, "x");
}

TEST(WritePlanDocument, KeepsEachVersionAndReplacesPlanJson) {
  testing::TempDir base;
  ExecutionGraph graph = build_execution_graph("p", 3, "goal three", "");
  ASSERT_TRUE(write_plan_document(base.path(), graph));
  const fs::path dir = base.path() / "plans" / "p";
  const std::string v3 = testing::read_text(dir / "plan_v3.json");
  EXPECT_EQ(v3, testing::read_text(dir / "plan.json"));
  EXPECT_TRUE(v3.starts_with("{\n  \"planId\": \"p\",\n  \"version\": 3,\n  \"nodes\": [\n    {\n      \"nodeId\": \"root\""));
  EXPECT_EQ(v3.back(), '}');
  auto back = deserialize_execution_graph(v3);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, graph);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "plan.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ExecutionGraph next = build_execution_graph("p", 4, "goal four", "");
  ASSERT_TRUE(write_plan_document(base.path(), next));
  EXPECT_EQ(testing::read_text(dir / "plan_v3.json"), v3);
  EXPECT_EQ(testing::read_text(dir / "plan.json"), testing::read_text(dir / "plan_v4.json"));
  EXPECT_NE(testing::read_text(dir / "plan.json"), v3);
}

TEST(WritePlanDocument, RefusesAPlanIdThatLeavesThePlansTree) {
  testing::TempDir base;
  for (const char* id : {"..", "../escape", "a/b", "", "."}) {
    SCOPED_TRACE(id);
    auto written = write_plan_document(base.path() / "home", build_execution_graph(id, 1, "g", ""));
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message().starts_with("refused plan id")) << written.error().message();
  }
  EXPECT_FALSE(fs::exists(base.path() / "home"));
}

TEST(WritePlanDocument, ARegisteredSecretNeverReachesTheFile) {
  testing::TempDir base;
  secrets::register_scoped_secret("test:plan-token", "sk-plan-secret-0123456789");
  ExecutionGraph graph = build_execution_graph("p", 1, "deploy with sk-plan-secret-0123456789 now", "");
  ASSERT_TRUE(write_plan_document(base.path(), graph));
  const std::string text = testing::read_text(base.path() / "plans" / "p" / "plan.json");
  EXPECT_EQ(text.find("sk-plan-secret"), std::string::npos) << text;
  EXPECT_NE(text.find("[secret-redacted:test:plan-token]"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvane::pipeline
