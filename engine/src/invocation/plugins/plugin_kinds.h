#pragma once
// What a plugin's replies may do, as a definition's "capabilities" array names it. Pure;
// safe from any thread.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace corvane::invocation::plugins {

enum class PluginCapability : std::uint8_t { Gate = 0, Transform = 1, Observe = 2, Enrich = 3 };
inline constexpr std::array<std::string_view, 4> kPluginCapabilityNames = {"gate", "transform", "observe", "enrich"};
std::string_view plugin_capability_name(PluginCapability capability);

// "gate", "transform", "observe" and "enrich" (exact, case-sensitive) in array order,
// duplicates kept; every other element is skipped without a word.
std::vector<PluginCapability> collect_plugin_kinds(const json::Value& capabilities);

}  // namespace corvane::invocation::plugins
