#pragma once
// Delegator subtrees: the node runner a goal's plan is run with. It sends a delegator node (and,
// when role rules are enforced, a sub-delegator node) into a subtree, every other node to the
// agent-loop node runner it wraps. A subtree is the node's task planned again by the planner
// model as a plan of its own ("{plan}_{node}", one more plan document beside the parent's),
// run by the plan executor one level deeper with the same wrapping, down to a depth limit;
// its records come back as the delegator node's one result. With `CORVANE_REPLAN` exactly
// "1", a node that did not finish is planned again the same way, and the subtree's result
// replaces the failed one only when the subtree finished.
//
// The context holds shared handles only and is not changed after construction, so the nodes
// of a parallel group may run through it at once; a subtree gets a copy with its own plan id
// and depth. Every call blocks until the node (or its whole subtree) has run.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "agent/run_services.h"
#include "pipeline/execution/plan_executor.h"
#include "pipeline/graph/plan_store.h"
#include "pipeline/execution/routing_caller.h"

namespace corvane::pipeline {

inline constexpr std::size_t kSubtreeRoleCount = 8;
inline constexpr std::string_view kOrchestrateLogTarget = "corvane_engine::cli::pipeline::orchestrate";

class OrchestrationContext final : public NodeRunner {
 public:
  struct Settings {
    std::shared_ptr<NodeRunner> inner;  // the agent-loop node runner
    std::shared_ptr<const RoutedModelCaller> caller;
    std::string planner_role;           // the route sub-plans are planned on
    PlanContext plan;                   // where the plans lie (base directory), the run's ledger
    std::string plan_id;                // the plan this context runs
    std::string files_listing;          // what the workspace already holds; may be empty
    std::shared_ptr<agent::AnswerReviewer> reviewer;  // for the subtrees' executor; may be none
    std::uint32_t depth = 0;
    std::uint32_t depth_limit = 0;
    bool delegation = false;  // off: every node goes to the inner runner
  };

  explicit OrchestrationContext(Settings settings) : settings_(std::move(settings)) {}

  // `run_orchestrated_node` over this context.
  NodeRunResult start(const PlanNode& node, std::uint32_t iteration, const agent::StopSignal& stop) override;

  const Settings& settings() const { return settings_; }
  // The context of a subtree: the same settings with `plan_id` and one level deeper.
  OrchestrationContext subtree(std::string plan_id) const;

 private:
  const Settings settings_;
};

// Whether `CORVANE_REPLAN` is exactly "1"; a value other than "1" or "0" is said once.
bool replan_enabled();

// A delegator node (a sub-delegator one with `enforce`) below the depth limit as a subtree;
// any other node through the inner runner, a result that did not finish planned again as a
// subtree when re-planning is on.
NodeRunResult run_orchestrated_node(const OrchestrationContext& context, const PlanNode& node,
                                    std::uint32_t iteration, const agent::StopSignal& stop);

// Plans the node's task as the sub-plan "{plan}_{node}", writes and runs it; `enforce` binds
// the delegator's role and offers the planner the retrieved roles. A sub-plan id that is not
// one plain path component runs nothing and reports why, not finished.
NodeRunResult run_delegator_subtree(const OrchestrationContext& context, const PlanNode& node, bool enforce,
                                    const agent::StopSignal& stop);

// One more than the largest N of the "plan_v{N}.json" files (N an unsigned 32-bit decimal,
// optionally after "+") in the plan's directory; 1 when it holds none or cannot be listed.
std::uint32_t next_plan_version(const std::filesystem::path& base, std::string_view plan_id);

}  // namespace corvane::pipeline
