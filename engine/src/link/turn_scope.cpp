#include "link/turn_scope.h"

namespace corvane::link {
namespace {

thread_local const std::vector<TurnScope>* current_scopes = nullptr;
thread_local const std::vector<RolePin>* current_pins = nullptr;

}  // namespace

std::vector<TurnScope> current_turn_scopes() { return current_scopes ? *current_scopes : std::vector<TurnScope>{}; }

std::optional<std::string> pinned_role(std::string_view component_ref, bool fallback_to_root) {
  if (!current_pins) return std::nullopt;
  for (const auto& pin : *current_pins) {
    if (pin.component_ref == component_ref) return pin.role_id;
  }
  if (!fallback_to_root) return std::nullopt;
  for (const auto& pin : *current_pins) {
    if (pin.component_ref == "root") return pin.role_id;
  }
  return std::nullopt;
}

TurnScopesScope::TurnScopesScope(std::vector<TurnScope> scopes) : scopes_(std::move(scopes)), previous_(current_scopes) {
  current_scopes = &scopes_;
}

TurnScopesScope::~TurnScopesScope() { current_scopes = previous_; }

TurnPinsScope::TurnPinsScope(std::vector<RolePin> pins) : pins_(std::move(pins)), previous_(current_pins) {
  current_pins = &pins_;
}

TurnPinsScope::~TurnPinsScope() { current_pins = previous_; }

}  // namespace corvane::link
