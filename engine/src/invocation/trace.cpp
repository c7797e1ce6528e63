#include "invocation/trace.h"

namespace corvane::invocation {

std::string current_thread_id_or_direct() {
  auto context = current_trace_context();
  if (context && context->thread_id) return *context->thread_id;
  return "direct";
}

runtime::TaskContext TraceScope::with_trace(TraceContext context) {
  runtime::TaskContext task = runtime::current_task_context();
  task.trace = std::move(context);
  return task;
}

TraceScope::TraceScope(TraceContext context) : scope_(with_trace(std::move(context))) {}

}  // namespace corvane::invocation
