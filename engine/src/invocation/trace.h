#pragma once
// The trace context of an invocation chain, as the invocation core sees it. The context lives
// in the running task's context slot (runtime/task_context.h): a `TraceScope` installs it for
// the current thread until it is destroyed, scopes nest, and work handed to another thread
// sees none unless the spawner passes a task context that carries it.
//
// The context's `parent_span_id` is the span of the target call that is running: anything
// started inside the scope takes it as its parent span. At the root of a chain it is none.

#include <optional>
#include <string>
#include <utility>

#include "runtime/task_context.h"

namespace corvane::invocation {

using TraceContext = runtime::TraceContext;

// An independent copy of the current trace context; none outside every trace scope.
inline std::optional<TraceContext> current_trace_context() { return runtime::current_trace_context(); }

// The current context's thread id, or "direct" when there is no context or it names no thread.
std::string current_thread_id_or_direct();

// Makes `context` the current trace context of this thread until destroyed, keeping the
// other task-scoped values as they are; the previous value is restored afterwards. Must be
// destroyed on the thread that made it, innermost first.
class TraceScope {
 public:
  explicit TraceScope(TraceContext context);
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  runtime::TaskContextScope scope_;
};

// Runs `work` with `context` as the current trace context and returns what it returns.
template <typename Work>
decltype(auto) with_trace_context(TraceContext context, Work&& work) {
  TraceScope scope(std::move(context));
  return std::forward<Work>(work)();
}

}  // namespace corvane::invocation
