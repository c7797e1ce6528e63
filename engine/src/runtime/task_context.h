#pragma once
// Values that belong to the running task rather than to a thread: the trace context of the
// invocation chain and turn-scoped values. They live in a thread_local slot installed by an
// RAII scope; work handed to another thread starts with no context unless it is given one
// explicitly (see `spawn` and `TaskPool::submit`).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::runtime {

// The trace context of an invocation chain: the chain's "trc_" id, the span of the target
// call that is running (the parent of anything started inside it; none at the root of a
// chain) and the conversation thread the chain works for.
struct TraceContext {
  std::string trace_id;
  std::optional<std::string> parent_span_id;
  std::optional<std::string> thread_id;

  bool operator==(const TraceContext&) const = default;
};

struct RunPosture;
class TurnAsker;
class TurnNotices;
class TurnSettling;
class TurnTokenState;

// A role the running turn fixes for one plan component ("root" for the whole plan). Texts as
// the turn request gave them: neither trimmed nor checked.
struct RolePin {
  std::string component_ref;
  std::string role_id;

  bool operator==(const RolePin&) const = default;
};

// A component the running turn's request scopes it to (an agent, an MCP server, …), as the
// request gave it.
struct TurnScope {
  std::string kind;
  std::string id;
  std::string catalog_version;

  bool operator==(const TurnScope&) const = default;
};

// Which target kinds may dispatch model traffic here: the gateway sets it around each target
// call (invocation/gateway/bypass_guard.h). `active` is 1 inside such a call; bit k of
// `allowed_kinds` set means target kind k may dispatch.
struct BypassScope {
  std::uint16_t active = 0;
  std::uint16_t allowed_kinds = 0;

  bool operator==(const BypassScope&) const = default;
};

// Everything that belongs to the running turn or invocation, in one value: `spawn` and
// `TaskPool::submit` hand a copy to new work, so nothing of it stays behind on a thread.
// Shared members point to values that are read-only once installed, so a copy is cheap and
// safe to read from any thread.
struct TaskContext {
  std::optional<TraceContext> trace;
  // The running turn's token accounting; none outside a turn.
  std::shared_ptr<TurnTokenState> turn_tokens;
  // How the running turn asks its user: the turn driver adapts the turn's approver to it (see
  // turn_asker.h); none outside a turn.
  std::shared_ptr<TurnAsker> asker;
  // How the running turn tells its user of a wait as it happens (see turn_notices.h); none
  // outside a served turn.
  std::shared_ptr<TurnNotices> notices;
  // The component bindings in scope ((name, reference) pairs, see turn_tokens.h); none
  // outside a bindings scope.
  std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> component_bindings;
  // The running turn's role pins, in request order (see `roles::find_turn_role_pin`); none
  // outside a turn.
  std::shared_ptr<const std::vector<RolePin>> role_pins;
  // The component scopes of the running turn's request, in request order; none outside a turn.
  std::shared_ptr<const std::vector<TurnScope>> turn_scopes;
  // The configuration whose secrets the local vault answers for (secrets/env_vault.h); set
  // only while a configuration's secret references are resolved.
  std::optional<std::string> vault_scope;
  // Set inside a gateway target call; none elsewhere.
  std::optional<BypassScope> bypass;
  // The mission iteration the task runs for; set by whoever runs an iteration, so that a
  // state-changing action repeated by a retried iteration is applied once. None outside one.
  std::optional<std::string> iteration_id;
  // Writes the running turn waits for before it is done (see turn_settling.h); none outside a
  // served turn.
  std::shared_ptr<TurnSettling> settling;
  // The running agent run's permission posture, which the worker grant decisions read (see
  // run_posture.h); none outside a run.
  std::shared_ptr<RunPosture> run_posture;

  bool operator==(const TaskContext&) const = default;
};

// The context of the running task (empty when none is installed, and while the thread's
// thread_local storage is being torn down).
const TaskContext& current_task_context();

// A copy of the running task's trace context, or none outside an invocation chain.
std::optional<TraceContext> current_trace_context();

// The running task's mission iteration id, or none outside an iteration.
std::optional<std::string> current_iteration_id();

// A copy of the running task's context with `change(context)` applied: what a scope that sets
// one value and keeps the rest installs.
template <typename Change>
TaskContext current_task_context_with(Change&& change) {
  TaskContext context = current_task_context();
  std::forward<Change>(change)(context);
  return context;
}

// Installs `context` for the current thread until destroyed, then restores the previous one.
// Scopes nest; they must be destroyed in reverse order on the thread that made them.
class TaskContextScope {
 public:
  explicit TaskContextScope(TaskContext context);
  ~TaskContextScope();
  TaskContextScope(const TaskContextScope&) = delete;
  TaskContextScope& operator=(const TaskContextScope&) = delete;

 private:
  TaskContext previous_;
};

}  // namespace corvane::runtime
