/*
 * Decides whether a plan node runs directly or as a plan of its own, and turns the records of such
 * a sub-plan back into one result. A delegated node is planned by a model call, written as a
 * document and passed to the plan executor with a nested context as its runner. That context's
 * start leads back into the same decision, so the code recurses, and the depth raised by one at
 * each level is what ends it. Settings are copied for each level and not changed afterwards.
 */
#include "pipeline/execution/orchestration_context.h"

#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "pipeline/execution/plan_summaries.h"
#include "pipeline/graph/plan_document.h"
#include "pipeline/graph/plan_paths.h"
#include "pipeline/prompts/planner_prompts.h"
#include "roles/retrieval/node_role.h"
#include "roles/retrieval/role_retrieval.h"
#include "roles/retrieval/role_rules_mode.h"
#include "roles/catalog/roles_catalog.h"

namespace corvane::pipeline {
namespace {

constexpr std::string_view kFilesOnDisk =
    "FILES ALREADY ON DISK (CONTINUE this project; do NOT switch language/framework):\n{}\n\n";
constexpr std::string_view kRolesHeader =
    "ROLES (optional per-node behavioral roles — set a node's roleId to AT MOST one exact id from this list; omit "
    "when none fits; never invent ids):\n";

// Without enforcement a sub-delegator is treated as an ordinary node and goes to the inner runner.
bool becomes_subtree(const PlanNode& node, bool enforce) {
  return node.type == PlanNodeType::Delegator || (enforce && node.type == PlanNodeType::SubDelegator);
}

// "plan_v{N}.json" with N an unsigned 32-bit decimal, an optional "+" before it.
std::optional<std::uint32_t> plan_version_of(std::string_view name) {
  constexpr std::string_view kPrefix = "plan_v";
  constexpr std::string_view kSuffix = ".json";
  // The length test refuses "plan_v.json", which has no digits, and keeps the subtraction below
  // from wrapping. For "plan_v12.json" the length is 13, and 13 - 6 - 5 leaves the two characters
  // "12".
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) || name.size() <= kPrefix.size() + kSuffix.size()) {
    return std::nullopt;
  }
  std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // from_chars accepts no plus sign, so one is removed here: "+7" reads as 7, while "++7" still
  // fails.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both tests are needed: 4294967296 sets the error as out of range, whereas "12a" parses without
  // an error but stops before the end.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The extras of the sub-plan request: the bound role's rules and the roles the planner may
// name. Sets `hint` to the bound role's one-line summary.
std::string delegator_extras(const OrchestrationContext::Settings& settings, const PlanNode& node,
                             const agent::StopSignal& stop, std::string& hint) {
  std::string extras;
  roles::NodeRoleRequest request;
  request.planned_role_id = node.role_id;
  request.node_key = node.node_id;
  request.task_text = node.task;
  // No model is picked for the node itself on this path, so the role request names the route the
  // sub-plan is planned on.
  request.model_reference = settings.planner_role;
  request.component =
      node.type == PlanNodeType::SubDelegator ? roles::RoleComponent::SubDelegator : roles::RoleComponent::Delegator;
  request.retrieval_allowed = node.origin.kind == NodeOrigin::Kind::Dynamic;
  request.root_fallback = node.node_id == "root";
  if (auto bound = roles::assign_node_role(request, stop.model_cancel().token())) {
    log_info(kOrchestrateLogTarget, fmt::format("[role_rules] role_bound node='{}' role='{}' source={} (delegator lane)",
                                                node.node_id, bound->assigned_role_id, bound->source));
    // The bound role is used in two places: its rules go into the user message here, and its
    // one-liner goes back through hint to head the system prompt. With no bound role, hint stays
    // as the caller passed it.
    extras += fmt::format("DELEGATOR MANDATE RULES:\n{}\n\n", bound->fragment);
    hint = bound->one_liner;
  }
  if (const auto catalog = roles::live_role_catalog()) {
    const std::vector<float> query = roles::embed_role_query(node.task, stop.model_cancel().token());
    const auto retrieved = roles::retrieve_roles_for_query(*catalog, query, node.task, kSubtreeRoleCount);
    // The header is written only when there are roles to list, so the planner is not told to
    // choose from an empty list.
    if (!retrieved.empty()) {
      extras += kRolesHeader;
      for (const auto& role : retrieved) extras += fmt::format("- {} — {}\n", role.id, role.description);
      extras += "\n";
    }
  }
  return extras;
}

}  // namespace

NodeRunResult OrchestrationContext::start(const PlanNode& node, std::uint32_t iteration,
                                          const agent::StopSignal& stop) {
  return run_orchestrated_node(*this, node, iteration, stop);
}

OrchestrationContext OrchestrationContext::subtree(std::string plan_id) const {
  Settings settings = settings_;
  settings.plan_id = std::move(plan_id);
  // This is the only step that raises the depth; without it a delegator inside a subtree could
  // open further subtrees without end.
  settings.depth += 1;
  return OrchestrationContext(std::move(settings));
}

bool replan_enabled() {
  return env_opt_in("CORVANE_REPLAN");
}

NodeRunResult run_orchestrated_node(const OrchestrationContext& context, const PlanNode& node,
                                    std::uint32_t iteration, const agent::StopSignal& stop) {
  const auto& settings = context.settings();
  const bool enforce = roles::role_rules_mode() == roles::RoleRulesMode::Enforce;
  // With a depth limit of 2, contexts at depth 0 and 1 may open subtrees, and at depth 2 a
  // delegator runs through the inner runner. A limit of 0 turns off both subtrees and re-planning.
  const bool below_limit = settings.depth < settings.depth_limit;
  if (settings.delegation && becomes_subtree(node, enforce) && below_limit) {
    return run_delegator_subtree(context, node, enforce, stop);
  }
  NodeRunResult result = settings.inner->start(node, iteration, stop);
  if (result.finished || !settings.delegation) return result;
  // Reached only by nodes that went through the inner runner, since a delegated subtree has
  // already returned. The stop check keeps a node left unfinished by a stop from starting a new
  // round of planning.
  if (replan_enabled() && below_limit && !stop.stop_requested()) {
    NodeRunResult replanned = run_delegator_subtree(context, node, enforce, stop);
    if (replanned.finished) return replanned;
  }
  return result;
}

NodeRunResult run_delegator_subtree(const OrchestrationContext& context, const PlanNode& node, bool enforce,
                                    const agent::StopSignal& stop) {
  const auto& settings = context.settings();
  // Ids grow with the nesting: node "n3" of plan "p1" gives "p1_n3", and node "n2" inside that
  // gives "p1_n3_n2".
  const std::string sub_plan_id = fmt::format("{}_{}", settings.plan_id, node.node_id);
  // The id names a folder under plans/: one that could name another place runs nothing.
  if (!is_plain_path_component(sub_plan_id)) {
    NodeRunResult refused;
    refused.output = fmt::format("delegated subtree '{}' not run: its plan id {} is not one plain path component",
                                 node.node_id, debug_quoted(sub_plan_id));
    return refused;
  }

  std::string user;
  const std::string_view listing = trim_unicode(settings.files_listing);
  if (!listing.empty()) user = fmt::format(kFilesOnDisk, listing);
  std::string hint;
  // Has to run before the system prompt is put together, because this call is what fills hint.
  if (enforce) user += delegator_extras(settings, node, stop, hint);
  user += fmt::format("USER REQUEST (delegator subtree — plan the steps for this mandate):\n{}\n\nMODE: goal\n",
                      trim_unicode(node.task));
  std::string system = planner_system_prompt();
  if (!hint.empty()) system = fmt::format("{}\n\n{}", hint, system);

  const auto reply = settings.caller->call(settings.planner_role, system, user, stop.model_cancel().token());
  const std::uint32_t version = next_plan_version(settings.plan.base_dir, sub_plan_id);
  // A failed planner call does not end the subtree: an empty reply is passed on, and the graph
  // built from it is run. The executor works from this graph in memory, not from the written
  // document.
  const ExecutionGraph graph = build_execution_graph(sub_plan_id, version, node.task, reply ? *reply : std::string());
  (void)write_plan_document(settings.plan.base_dir, graph);

  // Passed to the executor by reference, as the runner of the sub-plan's nodes, so it must live
  // until execute_plan returns.
  OrchestrationContext nested = context.subtree(sub_plan_id);
  const PlanRunResult run = execute_plan(graph, settings.plan, nested, settings.reviewer, stop);

  NodeRunResult result;
  result.output = fmt::format("delegated subtree '{}' ({} nodes):\n", node.node_id, graph.nodes.size());
  for (const auto& record : run.records) {
    result.output += fmt::format("  [{}] {}\n", record.node_id, record.outcome.output);
    // One internal error among the records marks the whole subtree, even when the subtree counts
    // as finished.
    result.internal_error = result.internal_error || is_internal_error(record.outcome);
  }
  // Judged by the executor's blocked list alone; the outcomes in the records do not enter into it.
  result.finished = run.blocked.empty();
  return result;
}

std::uint32_t next_plan_version(const std::filesystem::path& base, std::string_view plan_id) {
  const auto dir = plan_dir(base, plan_id);
  if (!dir) return 1;
  std::error_code error;
  std::optional<std::uint32_t> highest;
  // The error-code forms are used so that a directory that is missing or cannot be read ends the
  // loop instead of throwing.
  for (std::filesystem::directory_iterator entry(*dir, error); !error && entry != std::filesystem::directory_iterator();
       entry.increment(error)) {
    if (auto version = plan_version_of(entry->path().filename().string())) {
      // Gaps are not filled: with plan_v1.json and plan_v3.json present the next version is 4.
      // Other file names are passed over.
      highest = std::max(highest.value_or(0), *version);
    }
  }
  if (!highest) return 1;
  // A document already at the largest version leaves no next one: it is written over.
  return *highest == std::numeric_limits<std::uint32_t>::max() ? *highest : *highest + 1;
}

}  // namespace corvane::pipeline
