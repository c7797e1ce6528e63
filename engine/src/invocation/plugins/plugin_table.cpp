/*
 * Supplies the table with no plugins and the rules shared by all tables: default header
 * resolution, when a stage is needed, and how a refusal becomes a denial.
 */
#include "invocation/plugins/plugin_table.h"

#include <fmt/format.h>

#include "invocation/plugins/header_enrichment.h"

namespace corvane::invocation::plugins {
namespace {

class EmptyPluginTable final : public PluginTable {
 public:
  bool has_plugins(AttachPoint, ResourceClass) const override { return false; }
  void dispatch_observe(const PluginEvent&) const override {}
  PluginAnswer run_at_point(PluginEvent&, std::stop_token) const override { return PluginProceed{}; }
};

}  // namespace

std::map<std::string, json::Value> PluginTable::enriched_headers(const PluginEvent& event) const {
  return apply_enrich_plugin_headers(event.headers);
}

std::shared_ptr<const PluginTable> new_empty_plugin_table() {
  // One instance serves all callers; it has no state, and the language makes its first
  // initialization thread-safe.
  static const auto empty = std::make_shared<const EmptyPluginTable>();
  return empty;
}

// With plugins filed only at `During`, `Entry` needs a stage and `Exit` does not.
bool plugin_stage_needed(const PluginTable& table, AttachPoint point, ResourceClass resource_class) {
  if (table.has_plugins(point, resource_class)) return true;
  // During plugins run in the background from the entry stage only.
  return point == AttachPoint::Entry && table.has_plugins(AttachPoint::During, resource_class);
}

// An id such as "audit:transform-refused" gives the policy "plugin:audit:transform-refused".
Denial gate_plugin_denial(const PluginRefusal& refusal) {
  const bool has_reason = refusal.reason && !refusal.reason->empty();
  return Denial{fmt::format("plugin:{}", refusal.public_id), has_reason ? *refusal.reason : "blocked by a gate plugin",
                "this boundary is gated by a configured plugin; adjust the plugin or the request"};
}

}  // namespace corvane::invocation::plugins
