/*
 * Files definitions into the lists and forwards the table's run calls to free functions, handing
 * them the table itself. Filing has to be finished before construction, because the table's lists
 * are const.
 */
#include "invocation/plugins/configured_plugin_table.h"

#include <algorithm>

#include "invocation/plugins/background_dispatch.h"
#include "invocation/plugins/plugin_runtime.h"

namespace corvane::invocation::plugins {

void plugin_table_insert(PluginLists& lists, std::vector<PluginDef> defs) {
  std::stable_sort(defs.begin(), defs.end(), [](const PluginDef& a, const PluginDef& b) { return a.order < b.order; });
  for (auto& def : defs) {
    if (!def.enabled) continue;
    auto shared = std::make_shared<const PluginDef>(std::move(def));
    for (std::size_t code = 0; code < kResourceClassCount; ++code) {
      const auto resource_class = static_cast<ResourceClass>(code);
      if (shared->matcher.accepts_class(resource_class)) {
        // Appending keeps the sorted order within one call only: a later call on the same lists
        // puts its order 5 behind an earlier call's order 10.
        lists[plugin_list_index(shared->attach_point, resource_class)].push_back(shared);
      }
    }
  }
}

ConfiguredPluginTable::ConfiguredPluginTable(PluginLists lists, std::shared_ptr<const PluginRunner> runner)
    : lists_(std::move(lists)), runner_(runner ? std::move(runner) : noop_plugin_runner()) {}

bool ConfiguredPluginTable::has_plugins(AttachPoint point, ResourceClass resource_class) const {
  return !list(point, resource_class).empty();
}

void ConfiguredPluginTable::dispatch_observe(const PluginEvent& event) const {
  // Only an exit event passes true; a during event is handled like an entry one.
  dispatch_observe_plugins(*this, event, event.attach_point == AttachPoint::Exit);
}

PluginAnswer ConfiguredPluginTable::run_at_point(PluginEvent& event, std::stop_token stop) const {
  return run_plugins_at_point(*this, event, std::move(stop));
}

}  // namespace corvane::invocation::plugins
