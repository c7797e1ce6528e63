#pragma once
// Turn-scoped values of the running turn: the component scopes of its request and the role
// pins derived from it. Turn intake installs them around the turn handler with the two RAII
// scopes below. The scopes are seen on the turn's own thread only; the pins go into the
// task context, so work started with the turn's context (`spawn`, `TaskPool::submit`) sees
// them too, and other work none. Scopes nest and must be destroyed in reverse order on the
// thread that made them.

#include <string>
#include <vector>

#include "runtime/task_context.h"

namespace corvane::link {

struct TurnScope {
  std::string kind;
  std::string id;
  std::string catalog_version;

  bool operator==(const TurnScope&) const = default;
};

using runtime::RolePin;

// A copy of the running turn's scopes, in request order; empty outside a turn.
std::vector<TurnScope> current_turn_scopes();

class TurnScopesScope {
 public:
  explicit TurnScopesScope(std::vector<TurnScope> scopes);
  ~TurnScopesScope();
  TurnScopesScope(const TurnScopesScope&) = delete;
  TurnScopesScope& operator=(const TurnScopesScope&) = delete;

 private:
  std::vector<TurnScope> scopes_;
  const std::vector<TurnScope>* previous_;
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
