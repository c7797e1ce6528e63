#include "pipeline/graph/execution_graph.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/json.h"
#include "core/status_line.h"
#include "core/try.h"
#include "core/unicode_text.h"
#include "pipeline/graph/plan_paths.h"

namespace corvane::pipeline {
namespace {

using json::Ordered;

constexpr std::string_view kLogTarget = "corvane_engine::cli::pipeline::orchestrate";

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool is_slug_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

bool is_well_formed_role_id(std::string_view id) {
  if (!id.starts_with("role_def_") && !id.starts_with("role_usr_")) return false;
  const std::string_view slug = id.substr(9);
  return !slug.empty() && std::all_of(slug.begin(), slug.end(), is_slug_char);
}

bool is_subject_segment(std::string_view segment) {
  if (segment == "*") return true;
  return !segment.empty() && std::all_of(segment.begin(), segment.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '*';
  });
}

Result<std::uint32_t> read_version(const Ordered& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    return fail(EngineError::serialization(fmt::format("invalid value: {}, expected u32", json::describe(value))));
  }
  return fail(json::invalid_type(value, "u32"));
}

// Kahn's method over the graph's dependencies (ids already known to be unique and every
// dependency a node): the ids of the nodes never freed, empty when there is no cycle.
std::vector<std::string> nodes_in_cycles(const ExecutionGraph& graph) {
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) index.emplace(graph.nodes[i].node_id, i);
  std::vector<std::size_t> waiting(graph.nodes.size());
  std::vector<std::vector<std::size_t>> dependents(graph.nodes.size());
  std::vector<std::size_t> free;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    waiting[i] = graph.nodes[i].depends_on.size();  // a repeated entry counts twice
    for (const auto& dependency : graph.nodes[i].depends_on) dependents[index.at(dependency)].push_back(i);
    if (waiting[i] == 0) free.push_back(i);
  }
  while (!free.empty()) {
    const std::size_t done = free.back();
    free.pop_back();
    for (std::size_t dependent : dependents[done]) {
      if (--waiting[dependent] == 0) free.push_back(dependent);
    }
  }
  std::vector<std::string> stuck;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    if (waiting[i] > 0) stuck.push_back(graph.nodes[i].node_id);
  }
  return stuck;
}

std::optional<std::string> check_node(const PlanNode& node) {
  // The id names the node's checkpoint directory: a model-written "../x" must not leave it.
  if (!is_plain_path_component(node.node_id)) return std::string("node id is not one plain path component");
  if (auto message = check_worker_subjects(node.tools.workers)) return message;
  if (node.placement) return check_placement_constraints(*node.placement);
  return std::nullopt;
}

ExecutionGraph fallback_graph(std::string_view plan_id, std::uint32_t version, std::string_view goal) {
  PlanNode root = synthetic_plan_node("root", goal);
  root.type = PlanNodeType::Root;
  return ExecutionGraph{std::string(plan_id), version, {std::move(root)}};
}

}  // namespace

Result<ExecutionGraph> deserialize_execution_graph(std::string_view text) {
  CORVANE_TRY(value, json::parse_ordered(text));
  if (!value.is_object()) return fail(json::invalid_type(value, "struct ExecutionGraph"));
  ExecutionGraph graph;
  bool has_nodes = false;
  for (auto member = value.begin(); member != value.end(); ++member) {
    const Ordered& field = member.value();
    if (member.key() == "planId") {
      if (!field.is_string()) return fail(json::invalid_type(field, "a string"));
      graph.plan_id = field.get<std::string>();
    } else if (member.key() == "version") {
      CORVANE_TRY_ASSIGN(graph.version, read_version(field));
    } else if (member.key() == "nodes") {
      if (!field.is_array()) return fail(json::invalid_type(field, "a sequence"));
      graph.nodes.reserve(field.size());
      for (const Ordered& element : field) {
        CORVANE_TRY(node, plan_node_from_json(element));
        graph.nodes.push_back(std::move(node));
      }
      has_nodes = true;
    }
  }
  if (!has_nodes) return fail(json::missing_field("nodes"));
  return graph;
}

json::Ordered execution_graph_to_json(const ExecutionGraph& graph) {
  Ordered out = Ordered::object();
  out["planId"] = graph.plan_id;
  out["version"] = graph.version;
  Ordered nodes = Ordered::array();
  for (const auto& node : graph.nodes) nodes.push_back(plan_node_to_json(node));
  out["nodes"] = std::move(nodes);
  return out;
}

std::optional<std::string_view> first_balanced_object(std::string_view text) {
  const std::size_t start = text.find('{');
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character cannot end the string
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return text.substr(start, i - start + 1);
    }
  }
  return std::nullopt;
}

ExecutionGraph build_execution_graph(std::string_view plan_id, std::uint32_t version, std::string_view goal,
                                     std::string_view planner_reply) {
  const auto object = first_balanced_object(planner_reply);
  if (!object) return fallback_graph(plan_id, version, goal);
  auto graph = deserialize_execution_graph(*object);
  if (!graph) return fallback_graph(plan_id, version, goal);
  graph->plan_id = std::string(plan_id);
  graph->version = version;
  for (const auto& warning : strip_malformed_role_ids(*graph)) log_warn(kLogTarget, fmt::format("[role_rules] {}", warning));
  if (!validate_execution_graph(*graph) || graph->nodes.empty()) return fallback_graph(plan_id, version, goal);
  return std::move(*graph);
}

std::vector<std::string> strip_malformed_role_ids(ExecutionGraph& graph) {
  std::vector<std::string> warnings;
  for (auto& node : graph.nodes) {
    if (node.role_id && !is_well_formed_role_id(*node.role_id)) {
      warnings.push_back(fmt::format("node '{}': malformed roleId '{}' stripped (want role_def_<slug> | role_usr_<slug>)",
                                     node.node_id, *node.role_id));
      node.role_id.reset();
    }
    // Roles are bound at execution; whatever the planner claims was bound is dropped.
    node.resolved_role.reset();
  }
  return warnings;
}

tl::expected<void, GraphError> validate_execution_graph(const ExecutionGraph& graph) {
  std::unordered_set<std::string_view> ids;
  for (const auto& node : graph.nodes) {
    if (!ids.insert(node.node_id).second) return tl::unexpected(GraphError{GraphError::DuplicateNode{node.node_id}});
  }
  for (const auto& node : graph.nodes) {
    for (const auto& dependency : node.depends_on) {
      if (!ids.count(dependency)) {
        return tl::unexpected(GraphError{GraphError::MissingDependency{node.node_id, dependency}});
      }
    }
  }
  if (std::none_of(graph.nodes.begin(), graph.nodes.end(),
                   [](const PlanNode& node) { return node.type == PlanNodeType::Root; })) {
    return tl::unexpected(GraphError{GraphError::NoRoot{}});
  }
  for (const auto& node : graph.nodes) {
    if (auto message = check_node(node)) {
      return tl::unexpected(GraphError{GraphError::InvalidNode{node.node_id, std::move(*message)}});
    }
  }
  auto stuck = nodes_in_cycles(graph);
  if (!stuck.empty()) return tl::unexpected(GraphError{GraphError::Cycle{std::move(stuck)}});
  return {};
}

std::optional<std::string> check_worker_subjects(const std::vector<std::string>& subjects) {
  for (const auto& subject : subjects) {
    const std::string_view id = trim_unicode(std::string_view(subject).substr(0, subject.find(':')));
    if (id.empty()) return fmt::format("empty worker subject in grant '{}'", subject);
    std::string_view stem = id;
    while (stem.ends_with(".*")) stem.remove_suffix(2);
    const auto segments = split(id, '.');
    const std::string_view last = split(stem, '.').back();
    if (segments.front() == "cmd" || segments.front() == "shell" || last == "run" || last == "exec" || last == "eval") {
      return fmt::format("forbidden command-shaped worker subject '{}' (no exec, PRD 7.6)", id);
    }
    if (!std::all_of(segments.begin(), segments.end(), is_subject_segment)) {
      return fmt::format("malformed worker subject '{}'", id);
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_placement_constraints(const Placement& placement) {
  static constexpr std::array<std::string_view, 5> kKinds = {"mcp", "cell", "alloc", "hardware", "webSearch"};
  for (const auto* list : {&placement.require, &placement.prefer}) {
    for (const auto& constraint : *list) {
      if (constraint == "idle") continue;
      const std::size_t colon = constraint.find(':');
      if (colon == std::string::npos) {
        return fmt::format("malformed placement constraint '{}' (want kind:value)", constraint);
      }
      const std::string_view kind = std::string_view(constraint).substr(0, colon);
      if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end() && !kind.starts_with("model.")) {
        return fmt::format("unknown placement constraint kind '{}'", kind);
      }
    }
  }
  return std::nullopt;
}

PlanNode synthetic_plan_node(std::string_view node_id, std::string_view task) {
  PlanNode node;
  node.node_id = std::string(node_id);
  node.type = PlanNodeType::SubAgent;
  node.agent_ref = "synthetic";
  node.task = std::string(task);
  return node;
}

}  // namespace corvane::pipeline
