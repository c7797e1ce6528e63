#pragma once
// Where a worker invocation runs. Its JSON form is exactly "sandbox" or "host"
// (case-sensitive); anything else is not a zone.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json_fwd.h"

namespace corvane::invocation {

enum class Zone : std::uint8_t { Sandbox = 0, Host = 1 };

std::string_view zone_name(Zone zone);  // "sandbox", "host"
std::optional<Zone> zone_from_json(const json::Value& value);

}  // namespace corvane::invocation
