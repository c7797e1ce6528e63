/*
 * Stores a turn's scopes and pins in the task context behind shared pointers to const lists, so
 * copies of a context share one list.
 */
#include "link/turn_scope.h"

#include <memory>
#include <utility>

namespace corvane::link {

std::vector<TurnScope> current_turn_scopes() {
  // The pointer is null where no scopes were installed; callers get an empty list for that too.
  const auto& scopes = runtime::current_task_context().turn_scopes;
  return scopes ? *scopes : std::vector<TurnScope>{};
}

TurnScopesScope::TurnScopesScope(std::vector<TurnScope> scopes)
    : scope_(runtime::current_task_context_with([&](runtime::TaskContext& context) {
        context.turn_scopes = std::make_shared<const std::vector<TurnScope>>(std::move(scopes));
      })) {}

TurnPinsScope::TurnPinsScope(std::vector<RolePin> pins)
    : scope_(runtime::current_task_context_with([&](runtime::TaskContext& context) {
        context.role_pins = std::make_shared<const std::vector<RolePin>>(std::move(pins));
      })) {}

}  // namespace corvane::link
