#include "pipeline/goal_pipeline.h"

#include <fmt/format.h>

#include "agent/review/response_reviewer.h"
#include "agent/run/loop_request.h"
#include "agent/run_events.h"
#include "core/digest.h"
#include "core/overloaded.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "invocation/trace.h"
#include "pipeline/execution/node_runner.h"
#include "pipeline/execution/orchestration_context.h"
#include "pipeline/execution/orchestrator_loop.h"
#include "pipeline/execution/plan_summaries.h"
#include "pipeline/graph/plan_document.h"
#include "pipeline/prompts/planner_prompts.h"
#include "pipeline/prompts/project_stack.h"
#include "published_config/current_config.h"

namespace corvane::pipeline {
namespace {

constexpr std::size_t kConversationMessages = 6;
constexpr std::size_t kConversationChars = 800;
constexpr std::size_t kPlanIdHexDigits = 12;

constexpr std::string_view kRuntimeNote =
    "\n\nMODE: goal\nRUNTIME: Docker is available for an ephemeral database; the verifier provisions "
    "Postgres/MySQL/Redis automatically from node text. Nodes act through file workers (there is NO raw shell); the "
    "verifier runs builds + the smoke. Emit a TREE of small leaf nodes with dependsOn ordering and parallelGroups, "
    "ending in a smoke node that brings the app up against the database.";
constexpr std::string_view kRequestTail =
    "\nPut all files of one app under ONE project directory. Give EVERY node an expectedResult with a concrete "
    "description and binary successCriteria (the exact symbols/endpoints/imports that must exist) — the executor "
    "builds strictly to that contract.\nIf the USER REQUEST is INFORMATIONAL (asks how to run it, what a file does, to "
    "explain or show something) rather than a build, emit a SINGLE root node that ANSWERS it from the existing "
    "project — do NOT recreate files or change the stack.\n";
constexpr std::string_view kFallbackNote =
    "the planner did not return a usable task tree — building this as a single self-verifying task (the local "
    "planner could not decompose it)";
constexpr std::string_view kSummarizerSystem =
    "Compose a concise final answer for the user from these node results. State plainly anything that did not meet "
    "its expected result.";

std::string executor_paragraph(routing::ModelBand band) {
  switch (band) {
    case routing::ModelBand::Tiny:
    case routing::ModelBand::Small:
      return fmt::format(
          "\nEXECUTOR MODEL: each leaf is built by a SMALL on-device model ({} band). Decompose AGGRESSIVELY — one "
          "leaf = ONE file (ideally a single function or route) of at most {} lines; never assign a whole layer or "
          "several files to one node. Many small leaves beat a few big ones.",
          routing::model_band_name(band), band == routing::ModelBand::Tiny ? 40 : 80);
    case routing::ModelBand::Medium:
      return "\nEXECUTOR MODEL: each leaf is built by a mid-size on-device model (medium band). Scope every leaf to "
             "ONE file of at most 200 lines (a single function/route is ideal); do not assign a whole layer to one "
             "node.";
    case routing::ModelBand::Large:
    case routing::ModelBand::Xlarge:
    case routing::ModelBand::Remote: return {};
  }
  return {};
}

turns::NodeRunStatus run_status(NodeProgressStatus status) {
  switch (status) {
    case NodeProgressStatus::Started: return turns::NodeRunStatus::Started;
    case NodeProgressStatus::Finished: return turns::NodeRunStatus::Finished;
    case NodeProgressStatus::NotFinished: return turns::NodeRunStatus::NotFinished;
  }
  return turns::NodeRunStatus::NotFinished;
}

// Node progress and notices of the plan's runs, as the turn's flow events.
class FlowProgressSink final : public ProgressSink {
 public:
  explicit FlowProgressSink(std::shared_ptr<turns::TurnEventSink> sink) : sink_(std::move(sink)) {}

  void send(const ProgressEvent& event) override {
    std::visit(Overloaded{
                   [&](const NodeProgress& progress) {
                     turns::TurnEvent::NodeProgress out;
                     out.node_id = progress.node_id;
                     out.preview = progress.output_preview ? *progress.output_preview : progress.task_preview;
                     out.status = run_status(progress.status);
                     sink_->send_turn_event({std::move(out)});
                   },
                   [&](const ProgressNotice& notice) {
                     sink_->send_turn_event({turns::TurnEvent::Notice{notice.source, notice.text}});
                   },
               },
               event);
  }

 private:
  const std::shared_ptr<turns::TurnEventSink> sink_;
};

// The conversation before the goal: the flow has already appended the goal as the last user
// message, and the request states it on its own.
std::string conversation_so_far(const std::vector<threads::ChatMessage>& history, std::string_view goal) {
  std::vector<threads::ChatMessage> earlier = history;
  if (!earlier.empty() && earlier.back().role == "user" && earlier.back().content == goal) earlier.pop_back();
  return std::string(trim_unicode(render_recent_conversation(earlier, kConversationMessages, kConversationChars)));
}

turns::TurnEvent::PlanOutline plan_outline_event(const ExecutionGraph& graph) {
  turns::TurnEvent::PlanOutline outline;
  for (auto& step : plan_step_list(graph)) {
    outline.steps.push_back(turns::PlanOutlineStep{std::move(step.id), std::move(step.label), std::move(step.status)});
  }
  return outline;
}

std::string node_results_text(const std::vector<NodeRecord>& records) {
  std::string text;
  for (const auto& record : records) {
    text += fmt::format("[{}] {}\n", record.node_id, record.outcome.output);
    if (record.outcome.status != NodeStatus::Ok) text += "  (did not fully meet its expected result)\n";
  }
  return text;
}

bool has_usable_result(const std::vector<NodeRecord>& records) {
  for (const auto& record : records) {
    if (record.outcome.status == NodeStatus::Ok && !is_internal_error(record.outcome)) return true;
  }
  return false;
}

}  // namespace

PlannerBinding served_turn_planner_binding(std::shared_ptr<const llm::ModelClient> client,
                                           const std::vector<roles::RetrievedRole>& roles, routing::ModelBand band) {
  std::vector<CapabilityItem> role_items;
  role_items.reserve(roles.size());
  for (const auto& role : roles) role_items.push_back(CapabilityItem{role.id, role.description});
  PlannerBinding binding;
  if (auto cached = published_config::current_published_config()) {
    binding.inventory = build_planner_inventory(*cached, {}, true, std::string(), role_items);
  } else {
    binding.inventory = build_planner_inventory(published_config::ResolvedConfig{}, {}, false, std::string(), role_items);
  }
  binding.caller = std::make_shared<const RoutedModelCaller>(std::move(client));
  binding.executor_band = band;
  return binding;
}

std::string planner_request_text(std::string_view capabilities, std::string_view conversation,
                                 std::string_view files_on_disk, std::string_view goal, routing::ModelBand band) {
  std::string prompt(capabilities);
  if (!conversation.empty()) {
    prompt += fmt::format(
        "CONVERSATION SO FAR (continue from this — remember what was already built or answered):\n{}\n\n", conversation);
  }
  const std::string_view listing = trim_unicode(files_on_disk);
  if (!listing.empty()) {
    prompt += fmt::format(
        "FILES ALREADY ON DISK (the existing project — CONTINUE it; do NOT switch language or framework, do NOT "
        "recreate it):\n{}\n\n",
        listing);
  }
  prompt += "USER REQUEST:\n";
  prompt += trim_unicode(goal);
  prompt += kRuntimeNote;
  prompt += executor_paragraph(band);
  prompt += kRequestTail;
  return prompt;
}

std::string goal_plan_id(const std::optional<std::string>& mission_id, std::size_t message_count) {
  if (mission_id) return *mission_id;
  return fmt::format("turn-{}-{}", message_count, to_hex(random_bytes(kPlanIdHexDigits / 2)));
}

Result<std::string> run_goal_pipeline(const PlannerBinding& binding, std::shared_ptr<turns::TurnEventSink> sink,
                                      const GoalTurn& turn, std::string_view goal, std::string_view preamble,
                                      const turns::TurnRunOptions& options,
                                      const std::optional<std::string>& mission_id,
                                      agent::run::AgentStepDriver& driver) {
  // A binding without a caller plans and summarises as when those calls fail: the goal runs as
  // one node and the step report answers.
  const std::shared_ptr<const RoutedModelCaller> caller =
      binding.caller ? binding.caller : std::make_shared<const RoutedModelCaller>(nullptr);
  const auto run_events = agent::run::fan_out_event_sink(sink, turn.request.events);
  const agent::StopSignal& stop = turn.request.stop;
  const std::string listing = detect_project_stack(turn.request.workspace.string(), kProjectFileLimit);
  const std::string plan_id = goal_plan_id(mission_id, turn.request.history.size());
  const auto trace = invocation::current_trace_context();
  const PlanContext plan_context = engine_plan_context(mission_id ? plan_id : trace ? trace->trace_id : plan_id);
  const std::uint32_t version = next_plan_version(plan_context.base_dir, plan_id);

  // Planning.
  log_info(kPlannerLogTarget, fmt::format("[pipeline] goal '{}' planner model '{}'", plan_id, binding.name));
  run_events->send({agent::RunEvent::Phase{"planning", "Planning the task tree"}});
  const std::string request =
      planner_request_text(render_capability_block(binding.inventory, binding.executor_band),
                           conversation_so_far(turn.request.history, goal), listing, goal, binding.executor_band);
  const auto reply = caller->call(binding.name, planner_system_prompt(), request, stop.model_cancel().token());
  const std::string reply_text = reply ? *reply : std::string();
  const ExecutionGraph graph = build_execution_graph(plan_id, version, goal, reply_text);
  const bool fallback =
      graph.nodes.size() == 1 && graph.nodes[0].type == PlanNodeType::Root && graph.nodes[0].task == goal;
  if (fallback) {
    log_warn(kPlannerLogTarget,
             fmt::format("[pipeline] goal '{}' planner returned no usable tree ({} chars) — synthetic single-root fallback",
                         plan_id, reply_text.size()));
  } else {
    log_info(kPlannerLogTarget, fmt::format("[pipeline] goal '{}' planned {} nodes", plan_id, graph.nodes.size()));
  }
  (void)write_plan_document(plan_context.base_dir, graph);
  sink->send_turn_event({turns::TurnEvent::Notice{
      "plan", fallback ? std::string(kFallbackNote) : fmt::format("planned {} steps", graph.nodes.size())}});
  sink->send_turn_event({plan_outline_event(graph)});

  // Running: every node through the delegator wrapping of the agent-loop runner.
  NodeRunContext node_context = node_run_context(turn, plan_id);
  node_context.files_on_disk = listing;
  node_context.extra_instructions = std::string(preamble);
  node_context.progress = std::make_shared<FlowProgressSink>(sink);
  // Reviews belong to the plan (per node by the executor, or the final one): a node's own run
  // is not reviewed a second time.
  node_context.base.reviewer.reset();
  const std::shared_ptr<agent::AnswerReviewer> node_reviewer = options.review_mode == turns::ReviewMode::PerNode ? turn.reviewer : nullptr;
  OrchestrationContext runner(OrchestrationContext::Settings{
      std::make_shared<AgentLoopNodeRunner>(std::move(node_context), driver), caller, binding.name,
      plan_context, plan_id, listing, node_reviewer, 0, options.max_depth, options.delegation});
  const PlanRunResult run =
      options.orchestrator
          ? orchestrator_run_result(run_orchestrator_loop(graph, kOrchestratorStepBudget, kOrchestratorRole,
                                                          *caller, runner, node_reviewer, stop),
                                    graph)
          : execute_plan(graph, plan_context, runner, node_reviewer, stop);

  // The final review only reports; the answer stays what the nodes made of it.
  if (options.review_mode == turns::ReviewMode::Final && turn.reviewer && !stop.stop_requested()) {
    const agent::Critique critique =
        turn.reviewer->review(goal, "", plan_outcome_text(run.records), stop.model_cancel().token());
    if (critique.reviewed) {
      sink->send_turn_event({turns::TurnEvent::Notice{
          "review", critique.accept ? std::string("final review: accepted")
                                    : fmt::format("final review: revise — {}",
                                                  agent::review::format_critique_guidance(critique))}});
    }
  }

  // The answer.
  std::string answer = plan_outcome_text(run.records);
  const bool summarize = (run.records.empty() || has_usable_result(run.records)) && !stop.stop_requested();
  if (summarize) {
    const auto summary = caller->call(kSummarizerRole, kSummarizerSystem, node_results_text(run.records),
                                              stop.model_cancel().token());
    if (summary && !trim_unicode(*summary).empty() && !is_internal_error_text(*summary)) answer = *summary;
  }
  run_events->send({agent::RunEvent::Answer{answer}});
  return answer;
}

}  // namespace corvane::pipeline
