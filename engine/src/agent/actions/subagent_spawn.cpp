/*
 * Gives one task a mode, a system prompt and a user message, then hands them to the `run` callback
 * as a child run. spawn_subagent settles the mode first, then asks the gateway for a specialist. A
 * failed selection is not reported: it only costs the specialist overlay, and the nested run goes
 * ahead on the generic block.
 */
#include "agent/actions/subagent_spawn.h"

#include <fmt/format.h>

#include "agent/event_log.h"
#include "agent/model_step/size_guidance.h"
#include "agent/run_services.h"
#include "agent/tool_context.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/gateway/subagent_front.h"
#include "roles/prompts/subagent_prompt.h"

namespace corvane::agent::actions {

ProcessSlot<const SpecialistPromptOverlays>& specialist_overlay_slot() {
  static ProcessSlot<const SpecialistPromptOverlays> slot;
  return slot;
}

std::string subagent_mode(const std::optional<std::string>& classified, std::string_view parent_mode) {
  // The keyword itself is not passed on: whichever mode word the classifier gives, the result is
  // "coding". No answer, or text that parses to None, leaves the parent's mode, so "chat" stays
  // "chat".
  if (classified && model_step::parse_mode_keyword(*classified) != model_step::ModeKeyword::None) return "coding";
  return std::string(parent_mode);
}

std::string subagent_system_prompt(const Result<invocation::targets::Selection>& selection) {
  if (selection && !selection->fallback && !selection->specialist_id.empty()) {
    if (auto overlays = specialist_overlay_slot().get()) {
      if (auto overlay = overlays->prompt_overlay(selection->specialist_id)) {
        return roles::build_subagent_system_prompt(*overlay);
      }
    }
  }
  return roles::build_subagent_system_prompt("");
}

std::string subagent_user_message(std::string_view task, std::string_view context_text) {
  if (context_text.empty()) return std::string(task);
  return fmt::format("{}\n\n{}", task, context_text);
}

std::string spawn_subagent(const AgentToolContext& parent, runtime::PermissionMode permission_mode, const StopSignal& stop,
                           const SpawnInput& input, const NestedRun& run) {
  std::optional<std::string> classified;
  // Without a classifier `classified` stays empty and the parent's mode stands.
  if (parent.mode_classifier) classified = parent.mode_classifier->classify(input.task, stop.model_cancel().token());
  const std::string mode = subagent_mode(classified, input.parent_mode);

  invocation::targets::SubAgentRequest request;
  request.task = input.task;
  const invocation::targets::GatewayHandle handle{invocation::gateway::global_gateway(),
                                                  invocation::RunMode::Interactive};
  const auto selection = invocation::gateway::select_subagent_via_gateway(
      std::move(request), handle, input.thread_label, std::nullopt, std::nullopt, stop.model_cancel().token());

  ChildRunArgs args = child_run_args(parent, permission_mode, stop, subagent_system_prompt(selection),
                                     {new_chat_message("user", subagent_user_message(input.task, input.context_text))});
  // The mode has to be set before `args` is moved into `run`, as the child's context is out of
  // reach afterwards.
  args.context->mode = mode;
  auto answer = run(std::move(args));
  if (!answer) return fmt::format("(sub-agent failed: {})", answer.error().display());
  return std::move(*answer);
}

}  // namespace corvane::agent::actions
