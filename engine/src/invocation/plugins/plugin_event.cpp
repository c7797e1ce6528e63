/*
 * Builds the record that plugins are handed, and maps its two enumerations to and from their wire
 * names. An event joins the running trace or starts a fresh one, gets its own id and time, and
 * takes over the records passed in by move. The intent alone goes through secret redaction on the
 * way. The result and the headers are left empty here.
 */
#include "invocation/plugins/plugin_event.h"

#include <chrono>

#include "invocation/trace.h"
#include "invocation/typed_id.h"
#include "secrets/redact.h"
#include "secrets/session_scope.h"
#include "core/seams.h"

namespace corvane::invocation::plugins {
namespace {

// Redacts the intent's texts with the current scope's secrets. A scope that cannot be read
// may lack a secret, so the texts are withheld instead of passed on unredacted.
Intent redacted_intent(Intent intent) {
  auto secrets = corvane::secrets::current_scope_secrets();
  if (!secrets) {
    intent.prompt.reset();
    intent.task_summary.reset();
    intent.parameters = json::Value();
    return intent;
  }
  // A scope that was read and holds no secrets leaves the intent as it is and needs no matcher,
  // unlike the failed read above, which withholds the texts.
  if ((*secrets)->empty()) return intent;
  const auto matcher = corvane::secrets::secret_matcher_for(*secrets);
  // Redaction edits the strings in place. It covers the prompt, the summary and the parameters;
  // the intent's other fields, such as its provenance, pass through unchanged.
  if (intent.prompt) corvane::secrets::redact_secrets_in_text(*matcher, *intent.prompt);
  if (intent.task_summary) corvane::secrets::redact_secrets_in_text(*matcher, *intent.task_summary);
  corvane::secrets::redact_secrets_in_json(*matcher, intent.parameters);
  return intent;
}

}  // namespace

std::string_view attach_point_name(AttachPoint point) {
  switch (point) {
    case AttachPoint::Entry:
      return "entry";
    case AttachPoint::Exit:
      return "exit";
    case AttachPoint::During:
      return "during";
  }
  return "entry";
}

std::optional<AttachPoint> parse_attach_point(std::string_view name) {
  for (AttachPoint point : {AttachPoint::Entry, AttachPoint::Exit, AttachPoint::During}) {
    // Comparing against attach_point_name keeps both directions on one set of names. A new attach
    // point must also join the list in this loop, or its name will not parse.
    if (attach_point_name(point) == name) return point;
  }
  return std::nullopt;
}

std::string_view plugin_mode_name(PluginMode mode) { return mode == PluginMode::Async ? "async" : "sync"; }

std::optional<PluginMode> parse_plugin_mode(std::string_view name) {
  if (name == "sync") return PluginMode::Sync;
  if (name == "async") return PluginMode::Async;
  return std::nullopt;
}

std::string plugin_event_timestamp(WallTime time) {
  auto since_epoch = time.time_since_epoch();
  auto sub_second = (since_epoch - std::chrono::duration_cast<std::chrono::seconds>(since_epoch)).count();
  // The cast to seconds truncates toward zero, so times before the epoch leave a negative rest.
  // Half a second before it gives -500,000,000, which becomes 500,000,000 and prints with three
  // digits.
  if (sub_second < 0) sub_second += 1'000'000'000;
  int digits = 9;
  if (sub_second == 0) {
    digits = 0;
  } else if (sub_second % 1'000'000 == 0) {
    // The coarser unit is tested first, since whole milliseconds are whole microseconds too:
    // 120,000,000 ns takes three digits, 1,000 ns takes six and 1,500 ns takes nine.
    digits = 3;
  } else if (sub_second % 1'000 == 0) {
    digits = 6;
  }
  return format_rfc3339(time, digits);
}

PluginEvent build_plugin_event(AttachPoint point, PluginMode mode, CallerRecord principal, TargetRecord target,
                               Intent intent, ContextRecord context) {
  PluginEvent event;
  if (auto trace = current_trace_context()) {
    event.trace_id = std::move(trace->trace_id);
    // The trace's parent span id becomes the event's span id, and may be unset.
    event.span_id = std::move(trace->parent_span_id);
  } else {
    event.trace_id = new_typed_id(IdKind::Trc);
  }
  event.plugin_event_id = new_typed_id(IdKind::Ple);
  event.contract_version = std::string(kPluginContractVersion);
  event.ts = plugin_event_timestamp(std::chrono::time_point_cast<std::chrono::nanoseconds>(wall_now()));
  event.attach_point = point;
  event.mode = mode;
  event.principal = std::move(principal);
  event.target = std::move(target);
  event.intent = redacted_intent(std::move(intent));
  event.context = std::move(context);
  return event;
}

}  // namespace corvane::invocation::plugins
