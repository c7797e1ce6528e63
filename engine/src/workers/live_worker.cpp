#include "workers/live_worker.h"

#include <cctype>
#include <array>
#include <exception>

#include <fmt/format.h>

#include "core/failure_openings.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "invocation/gateway/breaker.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/hitl_sink.h"
#include "invocation/invocation.h"
#include "invocation/trace.h"
#include "published_config/current_config.h"
#include "routing/token_caps.h"
#include "tools/sandbox_command.h"
#include "workers/execution_service.h"

namespace corvane::workers {
namespace {

using invocation::InvocationOutcome;
using invocation::OutcomeVariant;

constexpr std::string_view kCapKey = "worker";
constexpr std::string_view kNoSurface = "denied: suspended awaiting human approval (no surface)";

const std::array<std::string, 1>& cap_names() {
  static const std::array<std::string, 1> names = {std::string(kCapKey)};
  return names;
}

// "inv_" and a fresh v4 UUID as 32 lower-case hex digits.
std::string new_invocation_id() {
  std::string id = "inv_";
  for (char c : uuid_v4()) {
    if (c != '-') id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return id;
}

std::string compact_or_empty(const json::Value& value) {
  try {
    return json::to_compact(value);
  } catch (const std::exception&) {
    return {};
  }
}

const json::Value* at_path(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* at = &value;
  for (std::string_view name : path) {
    at = json::member(*at, name);
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::string string_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* at = at_path(value, path);
  return at != nullptr && at->is_string() ? at->get<std::string>() : std::string();
}

// Passes at once while no cap is installed. A worker's call gives no day total: the day's
// ledger counts model tokens, which a worker spends none of.
Result<void> check_worker_caps(std::stop_token stop) {
  if (!routing::installed_component_token_caps()) return {};
  return routing::check_token_caps(cap_names(), 0, std::move(stop));
}

invocation::Invocation build_invocation(const std::string& workspace_id, std::string_view worker_id,
                                        const json::Value& params) {
  auto call = new_worker_invocation(new_invocation_id(), std::string(worker_id), invocation::Zone::Sandbox, params);
  call.workspace_id = workspace_id;
  json::Value payload = json::Value::object();
  payload["invocation"] = invocation::targets::worker_invocation_to_json_value(call);

  invocation::Principal principal;
  principal.thread_id = workspace_id;
  principal.agent_ref = "agent-loop";
  principal.investigate = tools::sandbox_mode_from_env() == tools::SandboxMode::ReadOnly;
  return invocation::Invocation::create(std::move(principal), invocation::TargetKind::Worker,
                                        invocation::TargetRef{std::string(worker_id), "invoke"}, std::move(payload));
}

// The agent's outcome of a settled invocation: its text with the status of its variant.
ActionOutcome agent_outcome(InvocationOutcome&& outcome) {
  const ActionStatus status = invocation::action_status_of(outcome.variant);
  return {outcome_to_agent_text(std::move(outcome)), status, std::nullopt};
}

ActionOutcome no_surface() { return {std::string(kNoSurface), ActionStatus::NeedsApproval, std::nullopt}; }

// A suspended outcome taken to the approver: the outcome of the one re-sent call once approved,
// or the refusal (Denied when the approver said no, NeedsApproval when no one answered).
ActionOutcome settle_suspension(const InvocationOutcome& suspended, invocation::Invocation kept,
                              const std::string& workspace_id, invocation::gateway::GlobalGateway& gateway,
                              const invocation::HitlSink& approver, std::stop_token stop) {
  const std::string rule_id = string_at(suspended.detail, {"suspension", "ruleId"});
  std::string config_id;
  std::string config_version = "0";
  if (auto cached = published_config::current_published_config()) {
    config_id = cached->config_id;
    config_version = cached->version;
  }
  const auto trace = invocation::current_trace_context();
  const std::string thread_id = trace && trace->thread_id ? *trace->thread_id : workspace_id;
  auto record = invocation::suspension_from_outcome(suspended, workspace_id, thread_id, std::move(config_id),
                                                    std::move(config_version));
  if (!record) return no_surface();

  invocation::HitlApprovalRequest request{rule_id, kept.invocation_id, thread_id, std::move(record->boundary),
                                          std::move(record->behavior)};
  const invocation::HitlDecision decision = approver.request_approval(request, stop);
  switch (decision.kind) {
    case invocation::HitlDecision::Kind::Approved: {
      kept.grants.hitl_approved_rules.push_back(rule_id);
      InvocationOutcome again = gateway.invoke(std::move(kept), std::move(stop));
      // A second suspension is not taken to the approver again.
      return agent_outcome(std::move(again));
    }
    case invocation::HitlDecision::Kind::Denied:
      return action_denied(fmt::format("denied: hitl:{} \u2014 {}", rule_id,
                                       decision.reason.value_or("rejected by the human approver")));
    case invocation::HitlDecision::Kind::Expired:
      return {fmt::format("denied: hitl:{} \u2014 approval expired", rule_id), ActionStatus::NeedsApproval,
              std::nullopt};
  }
  return no_surface();
}

}  // namespace

std::string outcome_to_agent_text(const InvocationOutcome& outcome) {
  switch (outcome.variant) {
    case OutcomeVariant::Ok: {
      if (const json::Value* text = json::member(outcome.result, "text"); text != nullptr && text->is_string()) {
        return text->get<std::string>();
      }
      return compact_or_empty(outcome.result);
    }
    case OutcomeVariant::Denied:
      if (outcome.denial) return fmt::format("denied: {} \u2014 {}", outcome.denial->reason, outcome.denial->guidance);
      return "denied: (no detail)";
    case OutcomeVariant::CircuitOpen:
      return invocation::gateway::circuit_open_details(outcome).value_or(std::string(failure_openings::kCircuitOpen));
    case OutcomeVariant::Suspended: return std::string(kNoSurface);
    case OutcomeVariant::Error:
    case OutcomeVariant::Timeout:
    case OutcomeVariant::ResourceExceeded: break;
  }
  if (const json::Value* message = at_path(outcome.detail, {"worker", "error", "message"});
      message != nullptr && message->is_string()) {
    return message->get<std::string>();
  }
  return fmt::format("{}{}", failure_openings::kWorkerFailed, invocation::outcome_variant_display(outcome.variant));
}

std::string outcome_to_agent_text(InvocationOutcome&& outcome) {
  if (outcome.variant == OutcomeVariant::Ok && outcome.result.is_object()) {
    auto text = outcome.result.find("text");
    if (text != outcome.result.end() && text->is_string()) return std::move(text->get_ref<std::string&>());
  }
  return outcome_to_agent_text(static_cast<const InvocationOutcome&>(outcome));
}

invocation::targets::WorkerInvocation new_worker_invocation(std::string invocation_id, std::string worker_id,
                                                            invocation::Zone zone, json::Value params) {
  invocation::targets::WorkerInvocation call;
  call.invocation_id = std::move(invocation_id);
  call.worker_id = std::move(worker_id);
  call.zone = zone;
  call.params = std::move(params);
  call.priority = invocation::targets::WorkerPriority::Normal;
  return call;
}

ActionOutcome run_live_worker(const std::filesystem::path& root, std::string_view worker_id, const json::Value& params,
                              const LiveWorkerRoad& road, std::stop_token stop) {
  if (auto caps = check_worker_caps(stop); !caps) return action_denied(fmt::format("denied: {}", caps.error().display()));

  const std::string workspace_id = to_utf8_lossy(root.native());
  worker_service()->register_workspace(workspace_id, root);

  invocation::Invocation call = build_invocation(workspace_id, worker_id, params);
  invocation::Invocation kept = call;
  auto gateway = road.gateway ? road.gateway : invocation::gateway::global_gateway();
  InvocationOutcome outcome = gateway->invoke(std::move(call), stop);

  ActionOutcome settled;
  if (outcome.variant == OutcomeVariant::Suspended) {
    auto approver = road.approver ? road.approver : invocation::hitl_sink();
    settled = settle_suspension(outcome, std::move(kept), workspace_id, *gateway, *approver, std::move(stop));
  } else {
    settled = agent_outcome(std::move(outcome));
  }
  routing::add_token_usage(cap_names(), count_chars(settled.text) / 4);
  return settled;
}

bool GatewayLiveWorkers::holds(std::string_view capability_id) const {
  return worker_catalogue()->find(capability_id) != nullptr;
}

std::optional<ActionOutcome> GatewayLiveWorkers::run_live_worker(const std::filesystem::path& cwd,
                                                               std::string_view capability_id,
                                                               const json::Value& params, std::stop_token stop) {
  return workers::run_live_worker(cwd, capability_id, params, road_, std::move(stop));
}

void install_live_workers() { tools::install_live_worker_catalogue(std::make_shared<GatewayLiveWorkers>()); }

}  // namespace corvane::workers
