#pragma once
// Turn-scoped values of the running turn: the component scopes of its request and the role
// pins derived from it. Turn intake installs them around the turn handler with the two RAII
// scopes below; code on the turn's own thread reads them, while other threads (including
// work the handler starts elsewhere) see none. Scopes nest and must be destroyed in reverse
// order on the thread that made them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::link {

struct TurnScope {
  std::string kind;
  std::string id;
  std::string catalog_version;

  bool operator==(const TurnScope&) const = default;
};

struct RolePin {
  std::string component_ref;
  std::string role_id;

  bool operator==(const RolePin&) const = default;
};

// A copy of the running turn's scopes, in request order; empty outside a turn.
std::vector<TurnScope> current_turn_scopes();

// The role of the first pin whose component_ref equals `component_ref`, else (when
// `fallback_to_root`) of the first pin on "root"; none outside a turn.
std::optional<std::string> pinned_role(std::string_view component_ref, bool fallback_to_root);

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

class TurnPinsScope {
 public:
  explicit TurnPinsScope(std::vector<RolePin> pins);
  ~TurnPinsScope();
  TurnPinsScope(const TurnPinsScope&) = delete;
  TurnPinsScope& operator=(const TurnPinsScope&) = delete;

 private:
  std::vector<RolePin> pins_;
  const std::vector<RolePin>* previous_;
};

}  // namespace corvane::link
