#include "link/turn_scope.h"

#include <memory>

namespace corvane::link {
namespace {

thread_local const std::vector<TurnScope>* current_scopes = nullptr;

runtime::TaskContext with_pins(std::vector<RolePin> pins) {
  runtime::TaskContext context = runtime::current_task_context();
  context.role_pins = std::make_shared<const std::vector<RolePin>>(std::move(pins));
  return context;
}

}  // namespace

std::vector<TurnScope> current_turn_scopes() { return current_scopes ? *current_scopes : std::vector<TurnScope>{}; }

TurnScopesScope::TurnScopesScope(std::vector<TurnScope> scopes) : scopes_(std::move(scopes)), previous_(current_scopes) {
  current_scopes = &scopes_;
}

TurnScopesScope::~TurnScopesScope() { current_scopes = previous_; }

TurnPinsScope::TurnPinsScope(std::vector<RolePin> pins) : scope_(with_pins(std::move(pins))) {}

}  // namespace corvane::link
