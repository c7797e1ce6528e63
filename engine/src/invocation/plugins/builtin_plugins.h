#pragma once
// The eight built-in plugins a definition can name in its target's "module": pii-redact,
// telemetry, write-back, groundedness, injection-model, injection-screen, schema-validate and
// trace-propagate (each "builtin:{name}-v1"). The injection heuristic of the evaluator chain
// is an evaluator, not a plugin, and is not found here. Safe from any thread.

#include <memory>
#include <string_view>

#include "invocation/plugins/invocation_plugin.h"

namespace corvane::invocation::plugins {

// The built-in whose id equals `id` byte for byte (no trimming, case folding or prefixes);
// null when there is none.
std::shared_ptr<const InvocationPlugin> builtin_plugin_by_id(std::string_view id);

}  // namespace corvane::invocation::plugins
