#pragma once
// What a plugin's replies may do, as a definition's "capabilities" array names it. Pure;
// safe from any thread.

#include <cstdint>
#include <vector>

#include "core/json.h"

namespace corvane::invocation::plugins {

enum class PluginCapability : std::uint8_t { Gate = 0, Transform = 1, Observe = 2, Enrich = 3 };

// "gate", "transform", "observe" and "enrich" (exact, case-sensitive) in array order,
// duplicates kept; every other element is skipped without a word.
std::vector<PluginCapability> collect_plugin_kinds(const json::Value& capabilities);

}  // namespace corvane::invocation::plugins
