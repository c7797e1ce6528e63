/*
 * Keeps in the task context which target kind may dispatch, and lets model entry points refuse to
 * run when that is not the model kind.
 */
#include "invocation/gateway/bypass_guard.h"

#include <fmt/format.h>

#include "core/status_line.h"

namespace corvane::invocation::gateway {

std::optional<BypassScope> current_bypass_scope() { return runtime::current_task_context().bypass; }

BypassScopeGuard::BypassScopeGuard(TargetKind kind)
    : scope_(runtime::current_task_context_with([kind](runtime::TaskContext& context) {
        // Replaces an outer scope and does not add to it, so another kind's call nested in a model
        // call may not dispatch to a model. Kind number 2 gives the mask 4.
        context.bypass = BypassScope{1, static_cast<std::uint16_t>(1U << static_cast<unsigned>(kind))};
      })) {}

std::string bypass_message(std::string_view entry_point) {
  return fmt::format(
      "BYPASS: {} dispatched model traffic outside the RoutingClient L1 scope \u2014 route through "
      "GlobalGateway::invoke",
      entry_point);
}

Result<void> assert_in_gateway_scope(std::string_view entry_point) {
  const auto& scope = runtime::current_task_context().bypass;
  constexpr auto kModelBit = static_cast<std::uint16_t>(1U << static_cast<unsigned>(TargetKind::Model));
  // No scope, or one for another kind, falls through to the refusal.
  if (scope && scope->active == 1 && (scope->allowed_kinds & kModelBit) != 0) return {};
  std::string message = bypass_message(entry_point);
  log_record(LogLevel::Error, "corvane_engine::cli::invocation::bypass_guard", message);
  return fail(EngineError::internal(std::move(message)));
}

}  // namespace corvane::invocation::gateway
