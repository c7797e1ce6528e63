#pragma once
// The bypass guard: model traffic may start only inside a gateway target call of the model
// kind. The gateway marks each target call with a `BypassScope` naming the one kind that may
// dispatch; the model target's dispatch entry points check for it first thing, so code that
// did not come through `GlobalGateway::invoke` (or that runs inside another kind's target
// call) cannot reach a model directly.
//
// The scope is a value of the task context (`runtime::TaskContext::bypass`) installed by an
// RAII guard, like the trace context: work handed to another thread is inside the scope only
// when it is given the context of a task that is.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "invocation/kinds.h"
#include "core/error.h"
#include "runtime/task_context.h"

namespace corvane::invocation::gateway {

using runtime::BypassScope;

// None outside every scope.
std::optional<BypassScope> current_bypass_scope();

// Installs {active 1, allowed_kinds 1 << kind} in the task context until destroyed, then
// restores the previous value. Destroy on the thread that made it, innermost first.
class BypassScopeGuard {
 public:
  explicit BypassScopeGuard(TargetKind kind);
  BypassScopeGuard(const BypassScopeGuard&) = delete;
  BypassScopeGuard& operator=(const BypassScopeGuard&) = delete;

 private:
  runtime::TaskContextScope scope_;
};

template <typename Work>
decltype(auto) with_bypass_scope(TargetKind kind, Work&& work) {
  BypassScopeGuard guard(kind);
  return std::forward<Work>(work)();
}

// "BYPASS: {entry point} dispatched model traffic outside the RoutingClient L1 scope — route
// through GlobalGateway::invoke"
std::string bypass_message(std::string_view entry_point);

// Passes inside a model-kind scope. Anywhere else the dispatch is a programming error: it is
// logged as an error and refused with the BYPASS message (an Internal error), which the entry
// point turns into its call's Error outcome; nothing is dispatched and the process goes on.
Result<void> assert_in_gateway_scope(std::string_view entry_point);

}  // namespace corvane::invocation::gateway
