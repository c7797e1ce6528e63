#pragma once
// The kinds of gateway plugin a definition's "capabilities" array can name. Pure; safe from
// any thread.

#include <cstdint>
#include <vector>

#include "core/json_fwd.h"

namespace corvane::invocation::plugins {

enum class PluginKind : std::uint8_t { Gate = 0, Transform = 1, Observe = 2, Enrich = 3 };

// "gate", "transform", "observe" and "enrich" (exact, case-sensitive) in array order,
// duplicates kept; every other element is skipped without a word.
std::vector<PluginKind> collect_plugin_kinds(const json::Value& capabilities);

}  // namespace corvane::invocation::plugins
