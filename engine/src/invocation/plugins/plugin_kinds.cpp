/*
 * Maps plugin capabilities to and from their names through one shared array, whose order must
 * follow the enumeration's codes.
 */
#include "invocation/plugins/plugin_kinds.h"

#include <array>
#include <string_view>

#include "core/json.h"

namespace corvane::invocation::plugins {

std::string_view plugin_capability_name(PluginCapability capability) {
  return kPluginCapabilityNames[static_cast<std::size_t>(capability)];
}

std::vector<PluginCapability> collect_plugin_kinds(const json::Value& capabilities) {
  std::vector<PluginCapability> kinds;
  if (!capabilities.is_array()) return kinds;
  for (const json::Value& element : capabilities) {
    if (!element.is_string()) continue;
    const auto& name = element.get_ref<const std::string&>();
    for (std::size_t code = 0; code < kPluginCapabilityNames.size(); ++code) {
      // The array index is the code: "observe" stands at index 2 and gives Observe. The names are
      // distinct, so one element adds at most one kind.
      if (kPluginCapabilityNames[code] == name) kinds.push_back(static_cast<PluginCapability>(code));
    }
  }
  return kinds;
}

}  // namespace corvane::invocation::plugins
