#include "invocation/plugins/builtin/pii_redact.h"

#include "secrets/redact.h"
#include "secrets/session_scope.h"

namespace corvane::invocation::plugins::builtin {

PluginOutcome PiiRedactPlugin::run(const PluginEvent& event) const {
  // An unreadable scope names no secret this plugin could add to what the event builder
  // already redacted (it withholds the intent in that case), so there is nothing to replace.
  auto scope = secrets::current_scope_secrets();
  if (!scope || (*scope)->empty()) return proceed_outcome();
  const auto matcher = corvane::secrets::secret_matcher_for(*scope);

  if (event.attach_point == AttachPoint::Exit) {
    if (!event.result) return proceed_outcome();
    json::Value result = *event.result;
    if (corvane::secrets::redact_secrets_in_json(*matcher, result) == 0) return proceed_outcome();
    PluginOutcome outcome = proceed_outcome();
    outcome.mutated_result = std::move(result);
    return outcome;
  }

  Intent intent = event.intent;
  std::size_t replaced = 0;
  if (intent.prompt) replaced += corvane::secrets::redact_secrets_in_text(*matcher, *intent.prompt).size();
  replaced += corvane::secrets::redact_secrets_in_json(*matcher, intent.parameters);
  if (replaced == 0) return proceed_outcome();
  PluginOutcome outcome = proceed_outcome();
  outcome.mutated_intent = std::move(intent);
  return outcome;
}

}  // namespace corvane::invocation::plugins::builtin
