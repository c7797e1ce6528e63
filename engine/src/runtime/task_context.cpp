#include "runtime/task_context.h"

namespace corvane::runtime {
namespace {

// Set once the thread's slot has been destroyed. A plain bool has no destructor, so it stays
// readable while the thread's other thread_local objects are torn down; code that runs during
// teardown then sees no context instead of touching a destroyed object.
thread_local bool slot_destroyed = false;

struct Slot {
  TaskContext context;
  ~Slot() { slot_destroyed = true; }
};

TaskContext* slot() {
  if (slot_destroyed) return nullptr;
  thread_local Slot holder;
  return &holder.context;
}

const TaskContext& empty_context() {
  static const TaskContext* const empty = new TaskContext();  // never destroyed: used during teardown
  return *empty;
}

}  // namespace

const TaskContext& current_task_context() {
  const TaskContext* context = slot();
  return context ? *context : empty_context();
}

std::optional<TraceContext> current_trace_context() {
  const TaskContext* context = slot();
  return context ? context->trace : std::nullopt;
}

std::optional<std::string> current_iteration_id() {
  const TaskContext* context = slot();
  return context ? context->iteration_id : std::nullopt;
}

TaskContextScope::TaskContextScope(TaskContext context) {
  if (TaskContext* current = slot()) {
    previous_ = std::move(*current);
    *current = std::move(context);
  }
}

TaskContextScope::~TaskContextScope() {
  if (TaskContext* current = slot()) *current = std::move(previous_);
}

}  // namespace corvane::runtime
