#include "invocation/plugins/builtin/pii_redact.h"

#include "invocation/guards/redact.h"
#include "secrets/session_scope.h"

namespace corvane::invocation::plugins::builtin {

PluginOutcome PiiRedactPlugin::run(const PluginEvent& event) const {
  // An unreadable scope names no secret this plugin could add to what the event builder
  // already redacted (it withholds the intent in that case), so there is nothing to replace.
  auto scope = secrets::current_scope_secrets();
  if (!scope || (*scope)->empty()) return proceed_outcome();
  const auto& secrets = **scope;

  if (event.attach_point == AttachPoint::Exit) {
    if (!event.result) return proceed_outcome();
    json::Value result = *event.result;
    if (guards::redact_secrets_in_json(secrets, result) == 0) return proceed_outcome();
    PluginOutcome outcome = proceed_outcome();
    outcome.mutated_result = std::move(result);
    return outcome;
  }

  Intent intent = event.intent;
  std::size_t replaced = 0;
  if (intent.prompt) replaced += guards::redact_secrets_in_text(secrets, *intent.prompt).size();
  replaced += guards::redact_secrets_in_json(secrets, intent.parameters);
  if (replaced == 0) return proceed_outcome();
  PluginOutcome outcome = proceed_outcome();
  outcome.mutated_intent = std::move(intent);
  return outcome;
}

}  // namespace corvane::invocation::plugins::builtin
