#pragma once
// The plan graph: a planner model's reply turned into a validated graph of plan nodes, or,
// when the reply is unusable, the one-node fallback graph whose root node carries the goal.
// The graph's node order is the order used everywhere; its planId keys the plan's files.
//
// Plain values and pure functions (the build logs one warning per stripped roleId); safe
// from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "pipeline/graph/plan_node.h"

namespace corvane::pipeline {

struct ExecutionGraph {
  std::string plan_id;
  std::uint32_t version = 0;
  std::vector<PlanNode> nodes;

  bool operator==(const ExecutionGraph&) const = default;
};

// Reads a graph: "planId" (default ""), "version" (default 0) and "nodes" (required), each
// node through the node reader; unknown keys skipped; the first error fails the whole graph.
Result<ExecutionGraph> deserialize_execution_graph(std::string_view text);
// "planId", "version", "nodes", each node in its canonical form.
json::Ordered execution_graph_to_json(const ExecutionGraph& graph);

// Why a graph failed validation; decides the fallback only, so it carries no display text.
struct GraphError {
  struct DuplicateNode {
    std::string node_id;
  };
  struct MissingDependency {
    std::string node_id;
    std::string dependency;
  };
  struct Cycle {
    std::vector<std::string> node_ids;  // left in or behind a cycle, in no particular order
  };
  struct NoRoot {};
  struct InvalidNode {
    std::string node_id;
    std::string message;
  };
  std::variant<DuplicateNode, MissingDependency, Cycle, NoRoot, InvalidNode> reason;
};

// The graph for a planner reply: the first balanced JSON object of the reply read as a
// graph, with `plan_id` and `version` put in place of the planner's, malformed roleIds
// stripped (each logged as a warning "[role_rules] {}") and validated; when any step fails
// or the graph has no node, the fallback graph of one root node "root" with `goal` as task.
ExecutionGraph build_execution_graph(std::string_view plan_id, std::uint32_t version, std::string_view goal,
                                     std::string_view planner_reply);

// The text of the first JSON object in `text`: from the first "{" to the "}" that closes
// it, braces inside strings not counted; none when there is no "{" or it is never closed.
std::optional<std::string_view> first_balanced_object(std::string_view text);

// Removes every roleId that is not "role_def_" or "role_usr_" followed by one or more of
// [a-z0-9_-], and every resolvedRole; one warning text per removed roleId.
std::vector<std::string> strip_malformed_role_ids(ExecutionGraph& graph);

// Checks in order: unique node ids, known dependencies, a root node, each node's id (one
// plain path component, as its checkpoint directory needs), worker subjects and placement,
// then no cycle.
tl::expected<void, GraphError> validate_execution_graph(const ExecutionGraph& graph);

// The first message about a worker subject that is empty, command-shaped or malformed.
std::optional<std::string> check_worker_subjects(const std::vector<std::string>& subjects);
// The first message about a require or prefer constraint that is malformed or of an unknown kind.
std::optional<std::string> check_placement_constraints(const Placement& placement);

// A "subagent" node with agentRef "synthetic", the given id and task, everything else default.
PlanNode synthetic_plan_node(std::string_view node_id, std::string_view task);

}  // namespace corvane::pipeline
