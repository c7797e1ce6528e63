/*
 * Answers proceed with a record of caller, callee and trace as its detail; nothing is stored or
 * sent here, the record only travels with the outcome.
 */
#include "invocation/plugins/builtin/write_back.h"

#include "invocation/plugin_context.h"

namespace corvane::invocation::plugins::builtin {

PluginOutcome WriteBackPlugin::run(const PluginEvent& event) const {
  PluginOutcome outcome = proceed_outcome();
  outcome.detail = json::Value{{"writeBack",
                                {{"caller", principal_to_json_value(event.principal)},
                                 {"callee", target_to_json_value(event.target)},
                                 {"traceId", event.trace_id}}}};
  return outcome;
}

}  // namespace corvane::invocation::plugins::builtin
