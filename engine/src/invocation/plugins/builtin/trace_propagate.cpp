/*
 * Answers proceed with header operations that carry the event's ids.
 */
#include "invocation/plugins/builtin/trace_propagate.h"

namespace corvane::invocation::plugins::builtin {

PluginOutcome TracePropagatePlugin::run(const PluginEvent& event) const {
  std::vector<HeaderOp> ops;
  // Set even when the trace id is empty; only the span id is optional.
  ops.push_back(HeaderOp{HeaderOpKind::Set, "x-corvane-trace-id", event.trace_id});
  if (event.span_id) ops.push_back(HeaderOp{HeaderOpKind::Set, "x-corvane-span-id", *event.span_id});
  PluginOutcome outcome = proceed_outcome();
  outcome.header_ops = std::move(ops);
  return outcome;
}

}  // namespace corvane::invocation::plugins::builtin
