#pragma once
// What the gateway asks of the plugins attached at its attach points. The gateway holds one
// shared `PluginTable`, replaced whole when a configuration is applied; it starts with the
// empty table, under which no event is ever built and no plugin runs. The configured table
// (definitions filed by attach point and resource class, and the runtime that calls them)
// implements this interface.
//
// Implementations are immutable once shared and safe to call from any thread at once. Their
// own failures and time-outs resolve to one of the three answers; none escapes to the caller.

#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "invocation/kinds.h"
#include "invocation/outcome.h"
#include "invocation/plugins/plugin_event.h"
#include "core/json.h"

namespace corvane::invocation::plugins {

// Go on. Transform plugins may have rewritten the event's intent; at the exit point a
// replacement result, when a plugin gave one, is here (the event's own result is only the
// redacted copy the plugins were shown).
struct PluginProceed {
  std::optional<json::Value> mutated_result;
};

// A gate plugin refused: its public id and optional reason.
struct PluginRefusal {
  std::string public_id;
  std::optional<std::string> reason;
};

// A gate plugin suspended the call until a human answers.
struct PluginSuspension {
  std::string rule_id;
  SuspendBoundary boundary;
  json::Value behavior;  // as the plugin runtime writes it
};

using PluginAnswer = std::variant<PluginProceed, PluginRefusal, PluginSuspension>;

class PluginTable {
 public:
  virtual ~PluginTable() = default;

  // Whether any plugin is filed at `point` for `resource_class`.
  virtual bool has_plugins(AttachPoint point, ResourceClass resource_class) const = 0;
  // Hands the event to the observe plugins of its class (entry and during lists for an entry
  // event, the exit list for an exit event) without waiting for them.
  virtual void dispatch_observe(const PluginEvent& event) const = 0;
  // Runs the gate, transform and enrich plugins of the event's point and class in order.
  virtual PluginAnswer run_at_point(PluginEvent& event, std::stop_token stop) const = 0;
  // The invocation's new headers from those the enrich plugins contributed to `event`. The
  // default resolves their secret references (`apply_enrich_plugin_headers`).
  virtual std::map<std::string, json::Value> enriched_headers(const PluginEvent& event) const;
};

// A table with nothing attached anywhere.
std::shared_ptr<const PluginTable> new_empty_plugin_table();

// Whether the gateway must run a plugin stage at `point` for `resource_class`: plugins filed
// at that point, or at entry also those filed during it. The exit stage consults the exit
// list only.
bool plugin_stage_needed(const PluginTable& table, AttachPoint point, ResourceClass resource_class);

// Policy "plugin:{public id}", the plugin's reason (when not empty) or "blocked by a gate plugin", and the
// guidance for gated boundaries.
Denial gate_plugin_denial(const PluginRefusal& refusal);

}  // namespace corvane::invocation::plugins
