/*
 * Takes one plan node through a single agent-loop run and folds whatever happens into a
 * NodeRunResult. The category comes first because it picks the model, the model goes into the role
 * request, and the role then shapes the system prompt, the permission mode and the task message.
 * Settings flow from the shared context into a copy of the request made for the call, so one
 * node's prompt and history do not reach another's. Start progress is sent before the loop and end
 * progress after the approval gate, since the gate can still turn a finished answer into an
 * unfinished one.
 */
#include "pipeline/execution/node_runner.h"

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "agent/model_step/size_guidance.h"
#include "agent/review/ai_approval_gate.h"
#include "agent/run_events.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/gateway/subagent_front.h"
#include "pipeline/prompts/node_prompt.h"
#include "pipeline/specialists/live_catalog.h"
#include "roles/retrieval/node_role.h"
#include "turns/mode_keywords.h"

namespace corvane::pipeline {
namespace {

constexpr std::string_view kNodeRunnerLog = "corvane_engine::cli::pipeline::agentloop_runner";
constexpr std::string_view kPromptLogTarget = "corvane_engine::cli::pipeline::agentloop_runner::node_prompt";
// These two limits shorten what the progress sink is shown; the output in the returned result
// keeps its full length.
constexpr std::size_t kTaskPreviewChars = 120;
constexpr std::size_t kOutputPreviewChars = 2000;
constexpr std::string_view kFilesOnDiskLead =
    "CONTEXT — files already on disk in the working directory. CONTINUE this existing project: build to its "
    "structure and stack, do NOT switch language or framework, do NOT recreate files that already exist.\n";

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// Goes by the node's type, not by its category. An Agent node whose category is Research gets the
// research role's model but still runs in build mode.
bool is_research(PlanNodeType type) { return type == PlanNodeType::DocResearch || type == PlanNodeType::CodeResearch; }

// Stands between the agent loop and the turn's outlets. The inner sink must not be null, because
// send calls it directly.
class NodeEventFilter final : public agent::RunEventSink {
 public:
  explicit NodeEventFilter(std::shared_ptr<agent::RunEventSink> inner) : inner_(std::move(inner)) {}

  void send(const agent::RunEvent& event) override {
    using E = agent::RunEvent;
    // The dropped kinds are listed and the rest pass, so an event kind added to RunEvent reaches
    // the turn's view unless it is named here.
    if (std::holds_alternative<E::Started>(event.event) || std::holds_alternative<E::Delta>(event.event) ||
        std::holds_alternative<E::StreamEnd>(event.event) || std::holds_alternative<E::Answer>(event.event) ||
        std::holds_alternative<E::Failed>(event.event)) {
      return;
    }
    inner_->send(event);
  }

 private:
  const std::shared_ptr<agent::RunEventSink> inner_;
};

// Maps the turn-mode heuristic onto node categories; Goal becomes Planning. Other gives no
// category, which is what lets decide_category go on to the classifier.
std::optional<NodeCategory> heuristic_category(std::string_view task) {
  switch (turns::detect_turn_mode_heuristic(task)) {
    case turns::TurnMode::Chat: return NodeCategory::Chat;
    case turns::TurnMode::Coding: return NodeCategory::Coding;
    case turns::TurnMode::Goal: return NodeCategory::Planning;
    case turns::TurnMode::Research: return NodeCategory::Research;
    case turns::TurnMode::Other: return std::nullopt;
  }
  // Reached for a mode value that none of the cases names; it counts as no guess.
  return std::nullopt;
}

// The node's own word, else the heuristic over its task, else the classifier (asked only when
// the context has one), else chat.
NodeCategory decide_category(const NodeRunContext& context, const PlanNode& node, const agent::StopSignal& stop) {
  // A category word that maps to no category is not an error: the decision moves on to the next
  // source.
  if (auto named = category_for_keyword(agent::model_step::parse_mode_keyword(node.category))) return *named;
  if (auto guessed = heuristic_category(node.task)) return *guessed;
  if (context.base.mode_classifier) {
    // The answer is parsed like the node's own category word, so a reply that is no known keyword
    // ends in Chat, just as no reply does.
    if (auto answer = context.base.mode_classifier->classify(node.task, stop.model_cancel().token())) {
      if (auto classified = category_for_keyword(agent::model_step::parse_mode_keyword(*answer))) return *classified;
    }
  }
  return NodeCategory::Chat;
}

// Offers the resolver the planner's model and, except for research, the executor model as the
// configured default. With executor_model "executor", a Coding node without resolved_model offers
// "executor", while a Research node offers no default. When the resolver finds nothing, the role's
// embedded default is used, so a model name is returned on both paths.
std::string decide_model(const NodeRunContext& context, const PlanNode& node, NodeCategory category) {
  const RoleKind role = category == NodeCategory::Research ? model::RoleSlot::DocResearcher : model::RoleSlot::Agent;
  const std::optional<std::string> config_default =
      category == NodeCategory::Research ? std::nullopt : context.executor_model;
  if (auto model = resolve_node_model(role, node.resolved_model, std::nullopt, config_default, false)) {
    log_info(kNodeRunnerLog, fmt::format("[pipeline] node '{}' {} model '{}' via {}", node.node_id, role_kind_name(role),
                                     model->name, binding_origin_name(model->source)));
    return model->name;
  }
  std::string model(embedded_default_model(role));
  log_info(kNodeRunnerLog,
           fmt::format("[pipeline] node '{}' {} model '{}' (role default)", node.node_id, role_kind_name(role), model));
  return model;
}

// Role retrieval is allowed for dynamically created nodes only. The root fallback goes by the node
// id "root", not by the type: nodes of type Root do not come through here, so the flag is set only
// for a node of another type with that id.
std::optional<roles::AssignedRole> assign_role_to_node(const PlanNode& node, const std::string& model,
                                               roles::RoleComponent component, const agent::StopSignal& stop) {
  roles::NodeRoleRequest request;
  request.planned_role_id = node.role_id;
  request.node_key = node.node_id;
  request.task_text = node.task;
  request.model_reference = model;
  request.component = component;
  request.retrieval_allowed = node.origin.kind == NodeOrigin::Kind::Dynamic;
  request.root_fallback = node.node_id == "root";
  auto bound = roles::assign_node_role(request, stop.model_cancel().token());
  // A role the planner named itself is not logged here; this line records the roles that came from
  // another source. The caller logs every bound role.
  if (bound && bound->source != "planner") {
    log_info(kPromptLogTarget, fmt::format("[role_rules] role_assigned node='{}' role='{}' source={}", node.node_id,
                                           bound->assigned_role_id, bound->source));
  }
  return bound;
}

// The specialist the gateway's selection names, when it is a real choice that the live
// catalogue holds and the specialist switch lets run; failures and fallbacks give none.
std::optional<NodeSpecialist> choose_specialist(const NodeRunContext& context, const PlanNode& node,
                                                const agent::StopSignal& stop) {
  invocation::targets::SubAgentRequest request;
  request.task = node.task;
  // A blank description is left unset, so the gateway sees no expectation instead of an empty one.
  if (!is_blank(node.expected_result.description)) request.expected_result = node.expected_result.description;
  request.parent_domain = node.category;
  request.preferred_group = node.preferred_specialist_group;
  const invocation::targets::GatewayHandle handle{invocation::gateway::global_gateway(),
                                                  invocation::RunMode::Interactive};
  auto selection = invocation::gateway::select_subagent_via_gateway(
      std::move(request), handle, context.thread_id, context.plan_id, node.node_id,
      stop.model_cancel().token());
  // A failed call, a fallback choice and a selection without a public id all mean the same to the
  // caller: the node runs without a specialist.
  if (!selection || selection->fallback || selection->public_id.empty()) return std::nullopt;
  // The iterator found below points into this catalogue, so it has to stay in scope until the
  // return has read the profile's fields.
  const auto catalog = specialists::live_specialist_catalog();
  if (!catalog) return std::nullopt;
  const auto profile = catalog->profiles.find(selection->specialist_id);
  if (profile == catalog->profiles.end() || !specialists::specialists_live_enabled(profile->second.group_path)) {
    return std::nullopt;
  }
  return NodeSpecialist{profile->second.specialist_id, profile->second.prompt_overlay, profile->second.default_skills};
}

threads::ChatMessage user_message(std::string content) {
  threads::ChatMessage message;
  message.role = "user";
  message.content = std::move(content);
  return message;
}

// The criteria and verification ride with the expected result, which is what the reviewer
// judges the response against.
std::string approval_expectation(const ExpectedResult& expected) {
  std::string text = expected.description;
  for (const auto& criterion : expected.success_criteria) {
    if (!is_blank(criterion)) text += fmt::format("\n- {}", trim_unicode(criterion));
  }
  if (!is_blank(expected.verification)) text += fmt::format("\nVerification: {}", trim_unicode(expected.verification));
  return text;
}

}  // namespace

// The progress sink keeps its discarding default, so run_agent_node can send to it unchecked even
// when the caller sets none.
NodeRunContext node_run_context(const GoalTurn& turn, std::string plan_id) {
  NodeRunContext context;
  context.base = turn.request;
  context.thread_id = turn.thread_id;
  context.plan_id = std::move(plan_id);
  context.approver = turn.reviewer;
  context.executor_model = std::string(kExecutorModel);
  return context;
}

bool ai_approval_enabled() {
  return env_opt_in("CORVANE_AI_APPROVAL");
}

std::shared_ptr<agent::RunEventSink> node_event_filter(std::shared_ptr<agent::RunEventSink> inner) {
  return std::make_shared<NodeEventFilter>(std::move(inner));
}

NodeRunResult run_agent_node(const NodeRunContext& context, const PlanNode& node, const agent::StopSignal& stop,
                             agent::run::AgentStepDriver& driver) {
  // 1 and 2: category and model.
  const NodeCategory category = decide_category(context, node, stop);
  log_info(kNodeRunnerLog, fmt::format("[pipeline] node '{}' category '{}'", node.node_id, node_category_name(category)));
  const std::string model = decide_model(context, node, category);

  // 3 and 4: role, specialist and system prompt.
  std::optional<roles::AssignedRole> role;
  std::optional<NodeSpecialist> specialist;
  // Root gets neither role nor specialist and delegators get a role only, so the prompt builder
  // below must accept both as empty.
  switch (node.type) {
    case PlanNodeType::Root: break;
    case PlanNodeType::Delegator: role = assign_role_to_node(node, model, roles::RoleComponent::Delegator, stop); break;
    case PlanNodeType::SubDelegator:
      role = assign_role_to_node(node, model, roles::RoleComponent::SubDelegator, stop);
      break;
    case PlanNodeType::Agent:
    case PlanNodeType::SubAgent:
    case PlanNodeType::DocResearch:
    case PlanNodeType::CodeResearch:
      // Only SubAgent asks as a sub-agent; the two research types ask as Agent. The specialist is
      // chosen independently of the role, so finding none leaves the role in place.
      role = assign_role_to_node(
          node, model, node.type == PlanNodeType::SubAgent ? roles::RoleComponent::SubAgent : roles::RoleComponent::Agent,
          stop);
      specialist = choose_specialist(context, node, stop);
      break;
  }
  std::optional<std::string> role_id;
  if (role) {
    role_id = role->assigned_role_id;
    log_info(kNodeRunnerLog, fmt::format("[role_rules] role_bound node='{}' role='{}'", node.node_id, *role_id));
  }

  // 5: the request, a copy of the plan run's with only the node's own settings changed.
  agent::run::AgentLoopRequest request = context.base;
  request.model = model;
  request.system_prompt = node_system_prompt(node.type, role, specialist, context.extra_instructions);
  // Depends on the role id and so has to follow the role assignment. It starts from the turn's own
  // mode, and a node without a role passes an empty id.
  request.permission_mode = mask_flag_for_high_risk_role(context.base.permission_mode, role_id);
  request.build_mode = !is_research(node.type);
  request.require_source_files = !is_research(node.type);
  // Both of the turn's outlets are joined first and the filter is put around the pair, so answer
  // and failure events are held back from each of them.
  request.sink = node_event_filter(agent::run::fan_out_event_sink(context.base.sink, context.base.events));
  // The filtered sink already feeds this outlet. Left set, the request would still carry an
  // unfiltered way to it.
  request.events = nullptr;
  request.stop = stop;

  // 6: the start.
  const std::string task_preview = truncate_chars(node.task, kTaskPreviewChars);
  // Sent after the category, model, role and specialist are settled, so time spent on those steps
  // falls before the reported start.
  context.progress->send(NodeProgress{node.node_id, task_preview, std::nullopt, NodeProgressStatus::Started});

  // 7: the conversation, what is on disk, and the node's task.
  if (!is_blank(context.files_on_disk)) {
    // Added after the turn's history and before the task, which keeps the task as the last message
    // the model reads.
    request.history.push_back(user_message(fmt::format("{}{}", kFilesOnDiskLead, trim_unicode(context.files_on_disk))));
  }
  request.history.push_back(user_message(build_node_task_prompt(node, role_id)));

  // 8 and 9: the run and its judgement.
  NodeRunResult result;
  // A run finishes its node with an answer unless its code failed verification; a run the model
  // failed after work was done answers with the report of that work, which counts as an
  // internal error like a run that failed outright.
  auto outcome = agent::run::run_agent_loop(std::move(request), driver);
  if (outcome) {
    result.output = std::move(outcome->answer);
    // A non-blank answer whose code did not fail verification is finished; a blank one is not,
    // even when the code passes. The internal-error flag is set separately, so a result can be
    // finished and an internal error at once.
    result.finished = !is_blank(result.output) && !outcome->code_fails;
    result.internal_error =
        std::holds_alternative<agent::TerminalReason::UnrecoverableError>(outcome->reason.reason);
  } else {
    result.output = node_error_text(outcome.error().display());
    result.internal_error = true;
  }

  // 10: the AI approval gate, for finished answers only.
  if (result.finished && ai_approval_enabled() && context.approver) {
    agent::review::AiApprovalRequest approval;
    approval.task = node.task;
    approval.expected = approval_expectation(node.expected_result);
    approval.response = result.output;
    // True whenever this is reached, since the branch is entered for finished results only.
    approval.self_verified = result.finished;
    const auto decision = agent::review::run_ai_approval_gate(context.approver, approval, stop.model_cancel().token());
    if (decision.rejected) {
      // The rejection is appended to the answer, so the output keeps both. Reasons "no tests" and
      // "wrong path" add "[approval] rejected: no tests; wrong path". The internal-error flag is
      // left alone, because a rejection is a verdict on the work.
      result.finished = false;
      result.output += fmt::format("\n\n[approval] rejected: {}", fmt::join(decision.reasons, "; "));
      context.progress->send(ProgressNotice{
          "approval", fmt::format("node '{}' result rejected by AI approval — re-iterating", node.node_id)});
    }
  }

  // 11: the end.
  context.progress->send(NodeProgress{node.node_id, task_preview, truncate_chars(result.output, kOutputPreviewChars),
                                      result.finished ? NodeProgressStatus::Finished : NodeProgressStatus::NotFinished});
  return result;
}

NodeRunResult AgentLoopNodeRunner::start(const PlanNode& node, std::uint32_t, const agent::StopSignal& stop) {
  return run_agent_node(context_, node, stop, driver_);
}

}  // namespace corvane::pipeline
