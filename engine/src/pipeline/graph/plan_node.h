#pragma once
// The plan node record: one task of a plan graph, as the planner model writes it and as the
// plan document stores it. The reader takes model-written text, so it requires only
// "nodeId", "type" and "task", skips keys it does not know and accepts two extra spellings
// of node types; the writer gives the one canonical form (keys in record order, nulls for
// "childPlanRef" and "resolvedModel", the later optional fields only when present). Also the
// display names of node types, roles and model binding origins used in node logs.
//
// Plain values and pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "model/role_slot.h"

namespace corvane::pipeline {

enum class PlanNodeType : std::uint8_t { Root, Delegator, SubDelegator, Agent, SubAgent, DocResearch, CodeResearch };

// Where a node came from: a preconfigured definition (with its id) or made by the planner.
struct NodeOrigin {
  enum class Kind : std::uint8_t { Dynamic, Preconfigured };
  Kind kind = Kind::Dynamic;
  std::string id;  // only for Preconfigured

  bool operator==(const NodeOrigin&) const = default;
};

// The contract a node's result is judged by; all empty when the planner gave none.
struct ExpectedResult {
  std::string description;
  std::vector<std::string> success_criteria;
  std::string verification;

  bool operator==(const ExpectedResult&) const = default;
};

struct ToolGrants {
  std::vector<std::string> mcp;
  std::vector<std::string> cells;
  bool web_search = false;
  std::vector<std::string> workers;  // worker subjects such as "file.read" or "research.store.*"

  bool operator==(const ToolGrants&) const = default;
};

enum class PlacementFallback : std::uint8_t { Local, Queue, Fail };

// Where a node may run; a node without one runs on the local machine.
struct Placement {
  std::optional<std::string> pin;
  std::vector<std::string> require;  // "kind:value" constraints, or "idle"
  std::vector<std::string> prefer;
  PlacementFallback fallback = PlacementFallback::Local;

  bool operator==(const Placement&) const = default;
};

struct PlanNode {
  std::string node_id;
  PlanNodeType type = PlanNodeType::Agent;
  std::string agent_ref;
  std::string task;
  std::string category;
  NodeOrigin origin;
  std::string request;
  ExpectedResult expected_result;
  std::uint32_t max_iterations = 1;
  std::uint64_t token_cap = 0;  // 0: no cap
  std::string parallel_group;   // empty: runs alone
  std::vector<std::string> depends_on;
  ToolGrants tools;
  std::vector<std::string> delegations;
  std::optional<std::string> child_plan_ref;
  std::optional<std::string> resolved_model;
  std::optional<std::string> resolved_specialist;
  std::optional<float> specialist_score;
  std::optional<std::string> preferred_specialist_group;
  std::optional<std::string> role_id;
  std::optional<std::string> resolved_role;
  std::optional<Placement> placement;

  bool operator==(const PlanNode&) const = default;
};

// Reads one node from JSON text. Errors are Serialization errors in the reader's words:
// "missing field `nodeId`", "duplicate field `task` at line 1 column 40", "unknown variant
// `Root`, expected one of `root`, …", "invalid type: null, expected a string", "invalid
// value: integer `-1`, expected u32"; the JSON reader's own errors carry their position.
// A "parallelGroup" of null reads as "" (the planner's prompt asks for null on nodes that
// run alone).
Result<PlanNode> deserialize_plan_node(std::string_view text);
// The same for a node already read as JSON (an element of a graph's "nodes").
Result<PlanNode> plan_node_from_json(const json::Ordered& value);

// The canonical written form, members in record order.
json::Ordered plan_node_to_json(const PlanNode& node);

// "root", "delegator", … as written in a node's "type".
std::string_view plan_node_type_text(PlanNodeType type);
// Display names: "Root", "Delegator", "SubDelegator", "Agent", "SubAgent", "DocResearch",
// "CodeResearch".
std::string_view plan_node_type_name(PlanNodeType type);

// The role a node's model call runs as: one of the model's role slots, or the category
// classifier, which has no slot of its own.
struct CategoryRole {
  bool operator==(const CategoryRole&) const = default;
};
using RoleKind = std::variant<CategoryRole, model::RoleSlot>;
// "category", else the slot's name ("complexityAnalyzer", … "codeResearcher").
std::string_view role_kind_name(RoleKind role);

// Where a node's model binding came from.
enum class BindingOrigin : std::uint8_t { Trio, PlanNode, AgentBinding, ConfigDefault, EmbeddedDefault };
// "Trio", "PlanNode", "AgentBinding", "ConfigDefault", "EmbeddedDefault".
std::string_view binding_origin_name(BindingOrigin origin);

}  // namespace corvane::pipeline
