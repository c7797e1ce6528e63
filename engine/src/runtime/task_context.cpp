#include "runtime/task_context.h"

namespace corvane::runtime {
namespace {

TaskContext& slot() {
  thread_local TaskContext context;
  return context;
}

}  // namespace

const TaskContext& current_task_context() { return slot(); }

std::optional<TraceContext> current_trace_context() { return slot().trace; }

TaskContextScope::TaskContextScope(TaskContext context) : previous_(std::move(slot())) { slot() = std::move(context); }

TaskContextScope::~TaskContextScope() { slot() = std::move(previous_); }

}  // namespace corvane::runtime
