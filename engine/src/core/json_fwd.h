#pragma once
// The engine's JSON value types by name only (over nlohmann/json_fwd.hpp), for headers that
// pass JSON values by reference or pointer and never look inside them. A file that builds,
// reads or holds a JSON value by value includes "core/json.h" instead.

#include <nlohmann/json_fwd.hpp>

namespace corvane::json {

using Value = nlohmann::json;            // objects keep keys in byte order
using Ordered = nlohmann::ordered_json;  // objects keep insertion order

}  // namespace corvane::json
