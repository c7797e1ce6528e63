/*
 * Judges a result by its JSON type alone: an object or array proceeds even when empty, while a
 * string, number, boolean or null is denied.
 */
#include "invocation/plugins/builtin/schema_validate.h"

namespace corvane::invocation::plugins::builtin {

PluginOutcome SchemaValidatePlugin::run(const PluginEvent& event) const {
  if (event.attach_point != AttachPoint::Exit || !event.result) return proceed_outcome();
  if (event.result->is_object() || event.result->is_array()) return proceed_outcome();
  PluginOutcome outcome;
  outcome.decision = PluginDecision::Deny;
  outcome.reason = "result is not structured output (object/array)";
  return outcome;
}

}  // namespace corvane::invocation::plugins::builtin
