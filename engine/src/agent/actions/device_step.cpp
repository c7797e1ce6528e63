#include "agent/actions/device_step.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/action_descriptor.h"
#include "agent/approver.h"
#include "agent/tool_context.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/unicode_text.h"
#include "device_use/device_session.h"

namespace corvane::agent::actions {

TurnDeviceObserver::TurnDeviceObserver(std::shared_ptr<RunEventSink> events, device_use::DeviceMode mode)
    : events_(std::move(events)), mode_(mode) {}

void TurnDeviceObserver::on_capture(std::uint32_t step, std::string_view png) {
  if (png.empty() || png.size() > kDeviceScreenMaxBytes) return;
  events_->send({RunEvent::Status{"deviceScreen", base64_data_url("image/png", png),
                                  std::string(device_use::device_mode_name(mode_)), step}});
}

void TurnDeviceObserver::on_step(const device_use::DeviceStepRecord& step) {
  const std::string actions = step.results.empty() ? std::string("(observing)") : device_use::step_action_kinds(step);
  const std::size_t failed = device_use::step_failed_actions(step);
  events_->send({RunEvent::Notice{
      "device", fmt::format("step {}: {}{}", step.index + 1, actions, failed ? fmt::format(" — {} failed", failed) : "")}});
}

namespace {

using device_use::RiskCategory;

bool asked_every_time(RiskCategory category) {
  return category == RiskCategory::Financial || category == RiskCategory::Credentials;
}

// The first of "task", "prompt" and "goal" that is present; a present key whose value is not
// text hides the later ones and counts as empty.
std::string task_text(const json::Value& args) {
  for (const char* key : {"task", "prompt", "goal"}) {
    auto found = args.find(key);
    if (found == args.end()) continue;
    return found->is_string() ? std::string(trim_unicode(found->get_ref<const std::string&>())) : std::string();
  }
  return {};
}

std::string string_member(const json::Value& args, const char* key) {
  auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

PromptingDeviceApprover::PromptingDeviceApprover(std::shared_ptr<Approver> prompter) : prompter_(std::move(prompter)) {}

bool PromptingDeviceApprover::confirm(RiskCategory category, const std::string& description, std::stop_token stop) {
  if (!asked_every_time(category)) {
    std::lock_guard lock(mutex_);
    if (std::find(always_.begin(), always_.end(), category) != always_.end()) return true;
  }
  const ApprovalDecision decision = prompter_->ask(describe_sensitive_device_action(description, category), std::nullopt, stop);
  if (decision == ApprovalDecision::ApproveSession && !asked_every_time(category)) {
    std::lock_guard lock(mutex_);
    if (std::find(always_.begin(), always_.end(), category) == always_.end()) always_.push_back(category);
  }
  return approves(decision);
}

std::unique_ptr<device_use::DeviceApprover> device_step_approver(const AgentToolContext& context) {
  if (context.approver) return std::make_unique<PromptingDeviceApprover>(context.approver);
  return std::make_unique<device_use::DenyingDeviceApprover>();
}

ActionOutcome run_device_step(AgentToolContext& context, const json::Value& args, std::stop_token stop) {
  if (!context.device_use) {
    return {"device use is not enabled for this configuration (add a Device Use vision model in the Console and enable "
            "device-use in the execution flow)",
            ActionStatus::Refused};
  }
  const std::string task = args.is_object() ? task_text(args) : std::string();
  if (task.empty()) {
    return {R"(device_use: missing 'task' (e.g. {"action":"device_use","task":"open Chrome and search for X"}))", ActionStatus::Failed};
  }
  device_use::DeviceTask device_task;
  device_task.task = task;
  // The policy keeps its confirmations: each one reaches the approver.
  device_task.policy = device_use::default_device_use_policy();
  device_task.mode = device_use::device_mode_from_name(string_member(args, "mode"));
  device_task.environment = device_use::device_environment_from_name(string_member(args, "environment"));
  if (auto target = args.find("target"); target != args.end() && target->is_string()) {
    device_task.target = target->get<std::string>();
  }
  // Refused before anything is probed or recorded: no host of this engine can serve it.
  if (device_task.mode == device_use::DeviceMode::Background) {
    return {device_use::render_device_task_report(
                {{device_use::DeviceTaskOutcome::Kind::NotAvailable, std::string(device_use::background_mode_reason())},
                 {}}),
            ActionStatus::Refused};
  }
  const auto approver = device_step_approver(context);
  TurnDeviceObserver observer(context.events, device_task.mode);
  const device_use::DeviceTaskReport report =
      device_use::run_device_task(device_task, *approver, observer, context.router, std::move(stop));
  const invocation::Provenance device[] = {
      invocation::Provenance::device(std::string(device_use::device_environment_name(device_task.environment)))};
  record_provenance(context, device);
  return {report.text, report.complete ? ActionStatus::Ok : ActionStatus::Failed};
}

}  // namespace corvane::agent::actions
