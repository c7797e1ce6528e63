#pragma once
// The request body of the external plugin contract "corvane.plugin/v1": the plugin event as
// one compact JSON object whose keys, at every depth, stand in ascending byte order (so the
// top level reads attachPoint, callee, caller, context, contractVersion, headers, intent,
// mode, pluginEventId, result, spanId, traceId, ts), cut down by the definition's payload
// policy. The same bytes are signed and sent. Pure functions, safe from any thread.

#include <string>
#include <string_view>

#include "invocation/plugins/plugin_def.h"
#include "invocation/plugins/plugin_event.h"
#include "core/json.h"

namespace corvane::invocation::plugins {

// The whole envelope before any payload policy. Header values are sent as stored, so a
// reference "${NAME}" travels unresolved.
json::Value plugin_envelope_value(const PluginEvent& event);

// The body bytes: full sends everything; digest replaces "intent" and "result" (when
// present) by {"digest": `json_digest_hex` of the value}; metadata-only drops "intent",
// "result" and "headers".
std::string build_plugin_envelope(const PluginEvent& event, PayloadPolicy policy);

// The first 16 bytes of the SHA-256 of the value's compact JSON, as 32 lowercase hex digits.
std::string json_digest_hex(const json::Value& value);

// HMAC-SHA256 of `message` under `key`, as 64 lowercase hex digits.
std::string hmac_sha256_hex(std::string_view message, std::string_view key);

}  // namespace corvane::invocation::plugins
