/*
 * Turns a plugin event into the bytes sent to an external plugin. The event is first laid out as a
 * whole JSON object, then cut down by the payload policy, then written as compact text. The digest
 * helper also feeds the outcome cache's keys, so a change to it alters both.
 */
#include "invocation/plugins/plugin_envelope.h"

#include "invocation/plugin_context.h"
#include "core/digest.h"

namespace corvane::invocation::plugins {

json::Value plugin_envelope_value(const PluginEvent& event) {
  json::Value envelope = json::Value::object();
  envelope["pluginEventId"] = event.plugin_event_id;
  envelope["contractVersion"] = std::string(kPluginContractVersion);
  envelope["traceId"] = event.trace_id;
  // An unset span or result leaves its key out instead of sending null, so the key's presence
  // carries meaning.
  if (event.span_id) envelope["spanId"] = *event.span_id;
  envelope["attachPoint"] = std::string(attach_point_name(event.attach_point));
  envelope["mode"] = std::string(plugin_mode_name(event.mode));
  envelope["ts"] = event.ts;
  envelope["caller"] = principal_to_json_value(event.principal);
  envelope["callee"] = target_to_json_value(event.target);
  envelope["intent"] = intent_to_json_value(event.intent);
  json::Value headers = json::Value::object();
  for (const auto& [name, value] : event.headers) headers[name] = value;
  envelope["headers"] = std::move(headers);
  envelope["context"] = budget_context_to_json_value(event.context);
  if (event.result) envelope["result"] = *event.result;
  return envelope;
}

std::string build_plugin_envelope(const PluginEvent& event, PayloadPolicy policy) {
  json::Value envelope = plugin_envelope_value(event);
  switch (policy) {
    case PayloadPolicy::Full:
      break;
    case PayloadPolicy::Digest:
      for (const char* key : {"intent", "result"}) {
        auto found = envelope.find(key);
        // The digest is computed from the old value before the assignment replaces it. A key that
        // is absent stays absent.
        if (found != envelope.end()) *found = json::Value{{"digest", json_digest_hex(*found)}};
      }
      break;
    case PayloadPolicy::MetadataOnly:
      envelope.erase("intent");
      envelope.erase("result");
      envelope.erase("headers");
      break;
  }
  return json::to_compact(envelope);
}

std::string json_digest_hex(const json::Value& value) {
  // The cut is made on raw bytes before hex encoding: 16 of the 32 hash bytes give 32 digits.
  return to_hex(sha256(json::to_compact(value)).substr(0, 16));
}

std::string hmac_sha256_hex(std::string_view message, std::string_view key) {
  // hmac_sha256 takes the key first, the reverse of this function's own parameter order.
  return to_hex(hmac_sha256(key, message));
}

}  // namespace corvane::invocation::plugins
