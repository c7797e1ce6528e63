#pragma once
// Reading the published `tokenCaps` array into the component token caps that boot installs.
// Lenient: an element that does not read is skipped, the rest keep their order. Pure; safe
// from any thread.

#include <vector>

#include "core/json_fwd.h"
#include "routing/token_caps.h"

namespace corvane::routing {

// Each element an object with a "componentKind" string not blank after trimming (stored
// trimmed), a "capTokens" JSON integer above 0 (a string is not accepted), "action" Stop only
// for exactly "stop", and "componentRef" verbatim when it is a string. Not an array: none.
std::vector<ComponentTokenCap> parse_component_token_caps(const json::Value& value);

}  // namespace corvane::routing
