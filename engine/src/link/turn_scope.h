#pragma once
// Turn-scoped values of the running turn: the component scopes of its request and the role
// pins derived from it. Turn intake installs them around the turn handler with the two RAII
// scopes below. Both live in the task context, so work started with the turn's context
// (`spawn`, `TaskPool::submit`) sees them too, and other work none. Scopes nest and must be
// destroyed in reverse order on the thread that made them.

#include <vector>

#include "runtime/task_context.h"

namespace corvane::link {

using runtime::RolePin;
using runtime::TurnScope;

// A copy of the running turn's scopes, in request order; empty outside a turn.
std::vector<TurnScope> current_turn_scopes();

// Installs the scopes as the task context's `turn_scopes`, the rest of the context kept.
class TurnScopesScope {
 public:
  explicit TurnScopesScope(std::vector<TurnScope> scopes);
  TurnScopesScope(const TurnScopesScope&) = delete;
  TurnScopesScope& operator=(const TurnScopesScope&) = delete;

 private:
  runtime::TaskContextScope scope_;
};

// Installs the pins as the task context's `role_pins`, the rest of the context kept.
class TurnPinsScope {
 public:
  explicit TurnPinsScope(std::vector<RolePin> pins);
  TurnPinsScope(const TurnPinsScope&) = delete;
  TurnPinsScope& operator=(const TurnPinsScope&) = delete;

 private:
  runtime::TaskContextScope scope_;
};

}  // namespace corvane::link
