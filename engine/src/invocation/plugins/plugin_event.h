#pragma once
// The one record through which every plugin sees an invocation: the `PluginEvent`, built by
// `build_plugin_event` for each plugin stage of an invocation (the gateway's entry and exit
// points) with the intent's secrets already redacted. Plugins may rewrite the intent, the
// result and the headers of the event they are handed; the gateway reads them back.
// A plain value owned by the stage that built it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "invocation/plugin_context.h"
#include "invocation/records.h"
#include "core/json.h"
#include "core/time_format.h"

namespace corvane::invocation::plugins {

// Where a plugin runs; the code is the attach point's block in the plugin table.
enum class AttachPoint : std::uint8_t { Entry = 0, Exit = 1, During = 2 };
std::string_view attach_point_name(AttachPoint point);  // "entry", "exit", "during"
// Exactly one of the three names; none for anything else.
std::optional<AttachPoint> parse_attach_point(std::string_view name);

enum class PluginMode : std::uint8_t { Sync = 0, Async = 1 };
std::string_view plugin_mode_name(PluginMode mode);  // "sync", "async"
// Exactly "sync" or "async"; none for anything else.
std::optional<PluginMode> parse_plugin_mode(std::string_view name);

inline constexpr std::string_view kPluginContractVersion = "corvane.plugin/v1";

struct PluginEvent {
  std::string plugin_event_id;  // "ple_…"
  std::string contract_version;
  std::string trace_id;
  std::optional<std::string> span_id;
  std::string ts;  // RFC 3339, UTC, "+00:00"
  AttachPoint attach_point = AttachPoint::Entry;  // exit events are marked Exit
  PluginMode mode = PluginMode::Sync;
  CallerRecord principal;
  TargetRecord target;
  Intent intent;
  std::optional<json::Value> result;  // set on exit events, secrets redacted
  std::map<std::string, json::Value> headers;  // contributed by enrich plugins
  ContextRecord context;
};

// A fresh event: the current trace's id and span (a fresh "trc_" id and no span outside every
// chain), a fresh "ple_" id, the time now, and the intent with the current session scope's
// secrets redacted in its prompt, task summary and every string of its parameters. When the
// secret scope cannot be read, the parameters, prompt and summary are withheld rather than
// risk a secret. Never fails.
PluginEvent build_plugin_event(AttachPoint point, PluginMode mode, CallerRecord principal, TargetRecord target,
                               Intent intent, ContextRecord context);

// The RFC 3339 form events use: no fraction for whole seconds, else the shortest of three,
// six or nine digits that shows every non-zero digit.
std::string plugin_event_timestamp(WallTime time);

}  // namespace corvane::invocation::plugins
