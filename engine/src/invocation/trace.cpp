#include "invocation/trace.h"

namespace corvane::invocation {

std::string current_thread_id_or_direct() {
  auto context = current_trace_context();
  if (context && context->thread_id) return *context->thread_id;
  return "direct";
}

TraceScope::TraceScope(TraceContext context)
    : scope_(runtime::current_task_context_with([&](runtime::TaskContext& task) { task.trace = std::move(context); })) {}

}  // namespace corvane::invocation
