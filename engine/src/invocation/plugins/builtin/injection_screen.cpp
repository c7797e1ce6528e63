/*
 * Turns the scanner's hits on an event's prompt into one denial whose reason names the class of
 * each hit.
 */
#include "invocation/plugins/builtin/injection_screen.h"

#include <fmt/format.h>

#include "invocation/guards/inject.h"
#include "core/unicode_text.h"

namespace corvane::invocation::plugins::builtin {

PluginOutcome InjectionScreenPlugin::run(const PluginEvent& event) const {
  const std::string lowered = to_lower_unicode(event.intent.prompt.value_or(std::string()));
  const std::vector<guards::InjectionHit> hits = guards::scan_prompt_injection(lowered);
  if (hits.empty()) return proceed_outcome();
  std::string classes;
  // Repeated classes are kept, so the list has as many entries as the count before it: two hits of
  // class x read "2 pattern(s) [x,x]".
  for (const guards::InjectionHit& hit : hits) {
    if (!classes.empty()) classes += ',';
    classes += hit.injection_class;
  }
  PluginOutcome outcome;
  outcome.decision = PluginDecision::Deny;
  outcome.reason = fmt::format("injection heuristic: {} pattern(s) [{}]", hits.size(), classes);
  return outcome;
}

}  // namespace corvane::invocation::plugins::builtin
