#pragma once
// The goal pipeline: a planned turn's goal run as a plan. The planner model is shown what the
// configuration offers (the turn's planner inventory), what the workspace holds and the
// conversation so far, and answers with a plan; the plan is saved under plans/<planId>/ and
// run node by node (by the plan executor, or by the orchestrator loop when the turn's flow
// asks for it), each node as one agent run through the delegator wrapping; the summarizer
// model, or the deterministic step report when it cannot, answers. Nothing inside fails the
// turn: a planner that gives no usable plan gives a one-node plan of the goal, a summarizer
// that fails gives the step report.
//
// What the user sees goes to the turn's sink as it happens: the planning stage, the plan
// notice and outline, each node's start and end, the final-review note and the answer. The
// caller appends the answer to the conversation and settles the turn's mission; nothing here
// changes the context. Blocks for the whole run; the turn's stop ends it at its next waiting
// point with what has run.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/run/agent_step.h"
#include "core/error.h"
#include "pipeline/execution/node_runner.h"
#include "pipeline/execution/routing_caller.h"
#include "pipeline/prompts/planner_inventory.h"
#include "roles/retrieval/role_retrieval.h"
#include "routing/model_caps.h"
#include "turns/turn_events.h"
#include "turns/run_options.h"

namespace corvane::llm {
class ModelClient;
}

namespace corvane::pipeline {

inline constexpr std::string_view kPlannerRoute = "planner";
inline constexpr std::string_view kSummarizerRole = "summarizer";
inline constexpr std::string_view kPlannerLogTarget = "corvane_engine::cli::pipeline::stages::planner";

// What the served-turn driver settles once per turn for planning: the planner route, the
// inventory it is shown, the one-shot caller over the turn's model client and the band of the
// model that builds the plan's leaves. Carried in the turn's planner block; read only.
struct PlannerBinding {
  std::string name = std::string(kPlannerRoute);
  PlannerInventory inventory;
  std::shared_ptr<const RoutedModelCaller> caller;
  routing::ModelBand executor_band = routing::ModelBand::Medium;
};

// A served turn's binding: the inventory of the cached published configuration (the
// dynamic-delegation flag set; with no cached configuration an empty one, the flag cleared),
// no connected MCP tools and the turn's retrieved roles; the caller over the turn's client.
PlannerBinding served_turn_planner_binding(std::shared_ptr<const llm::ModelClient> client,
                                           const std::vector<roles::RetrievedRole>& roles, routing::ModelBand band);

// The planner request's text: capability block, conversation, files on disk, then the request
// with the runtime note and the executor paragraph for `band`.
std::string planner_request_text(std::string_view capabilities, std::string_view conversation,
                                 std::string_view files_on_disk, std::string_view goal, routing::ModelBand band);

// The plan id of a run: the turn's mission's id (a mission resumes its plan), else
// "turn-{message count}-{12 lower-case hex digits drawn for the run}", so goals of different
// threads or of a full history window never share a plan's saved progress.
std::string goal_plan_id(const std::optional<std::string>& mission_id, std::size_t message_count);

// `preamble` becomes every node's extra instructions; `mission_id` names the plan. Never fails:
// a binding without a model caller runs as one whose planner and summarizer calls fail.
Result<std::string> run_goal_pipeline(const PlannerBinding& binding, std::shared_ptr<turns::TurnEventSink> sink,
                                      const GoalTurn& turn, std::string_view goal, std::string_view preamble,
                                      const turns::TurnRunOptions& options,
                                      const std::optional<std::string>& mission_id,
                                      agent::run::AgentStepDriver& driver = agent::run::agent_step_driver());

}  // namespace corvane::pipeline
