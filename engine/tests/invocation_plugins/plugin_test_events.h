#pragma once
// Small builders shared by the plugin runtime tests: a fixed event (ids, trace and time set,
// so its envelope is byte-stable) and definitions read from JSON.

#include <string>

#include "invocation/plugins/plugin_def.h"
#include "invocation/plugins/plugin_event.h"
#include "core/json.h"

namespace corvane::invocation::plugins::testing {

// An entry event for the MCP target "fs"/"read" from user "u-1" on thread "th-1".
inline PluginEvent fixed_event() {
  PluginEvent event;
  event.plugin_event_id = "ple_01TEST";
  event.contract_version = std::string(kPluginContractVersion);
  event.trace_id = "trc_T";
  event.span_id = "spn_S";
  event.ts = "2026-01-02T03:04:05+00:00";
  event.principal.public_id = "u-1";
  event.principal.thread_id = "th-1";
  event.target.resource_class = ResourceClass::Mcp;
  event.target.id = "fs";
  event.target.operation = "read";
  event.intent.prompt = "h\xc3\xa9llo \"q\"";
  event.intent.parameters = json::Value{{"b", 1}, {"a", "x"}};
  event.headers["x-h"] = "${REF}";
  event.context.grants.hitl_approved_rules = {"r1"};
  return event;
}

// The definition `text` describes; fails the test when it does not parse.
inline PluginDef def_from(const std::string& text) {
  auto value = json::parse(text);
  auto def = value ? parse_plugin_def(*value) : std::nullopt;
  if (!def) throw std::runtime_error("test definition does not parse: " + text);
  return *def;
}

}  // namespace corvane::invocation::plugins::testing
