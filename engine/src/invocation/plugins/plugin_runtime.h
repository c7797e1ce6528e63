#pragma once
// The plugin runtime's synchronous side: the sync plugins of one attach point run one after
// another, in table order, on the invocation's own thread, and their outcomes act on the
// event. The first deny or suspend ends the stage; transforms may replace the intent or the
// result; enrich plugins edit the header map. Approval gates (module "hitl:{rule id}") are
// answered here: a rule the invocation's grants approve proceeds, any other suspends. Every
// run is journalled as one "plugin" feed line.
//
// What an outcome may do is checked against the definition's declared capabilities; a part
// it may not do is dropped with a debug line. A secret of the current session scope never
// enters the event through a plugin: a transform that introduces one is refused, a literal
// header value holding one is skipped, and when the scope cannot be read every such change
// is treated as holding one.
//
// No state between calls; safe from any thread.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "invocation/outcome.h"
#include "invocation/plugins/configured_plugin_table.h"
#include "invocation/plugins/plugin_def.h"
#include "invocation/plugins/plugin_event.h"
#include "invocation/plugins/plugin_outcome.h"
#include "invocation/plugins/plugin_table.h"
#include "core/json.h"

namespace corvane::invocation::plugins {

inline constexpr std::string_view kPluginRuntimeLogTarget = "corvane_engine::cli::invocation::plugin::runtime";
inline constexpr std::string_view kHitlModulePrefix = "hitl:";

// The rule id of an approval gate: the module after "hitl:" when that is not empty.
std::optional<std::string_view> approval_gate_rule_id(const PluginDef& def);

// Runs the sync plugins of list (event's point, event's class) whose matcher accepts the
// event, selected once before the first runs. Proceed carries the replacement result when a
// transform replaced it (the event's result is only the redacted copy plugins saw).
PluginAnswer run_plugins_at_point(const ConfiguredPluginTable& table, PluginEvent& event, std::stop_token stop = {});

// What one sync outcome did: the answer, and whether it replaced the event's result.
struct AppliedOutcome {
  PluginAnswer answer = PluginProceed{};
  bool result_replaced = false;
};

// The rules by which one sync outcome acts on `event`, in order: a deny or suspend of a gate
// ends the stage; mutations of a transform; header operations of an enrich plugin.
AppliedOutcome apply_plugin_outcome(const PluginDef& def, PluginEvent& event, const PluginOutcome& outcome);

// The boundary a suspension names: the class's boundary name ("mcpServer" for mcp, "function"
// for host, "agent" for subagent, …), the point, the target's id and operation, and the
// caller's public id when it has one.
SuspendBoundary suspend_boundary_of_event(const PluginEvent& event);

// The run record {attachPoint, capabilities, decision, external, latencyUs, mutated, plugin,
// pluginEventId} appended as a "plugin" feed event under the caller's thread (empty when it
// has none) and the event's trace.
json::Value plugin_run_record(const PluginEvent& event, const PluginDef& def, const PluginOutcome& outcome,
                              std::uint64_t latency_us);
void journal_plugin_run(const PluginEvent& event, const PluginDef& def, const PluginOutcome& outcome,
                        std::chrono::steady_clock::duration elapsed);

}  // namespace corvane::invocation::plugins
