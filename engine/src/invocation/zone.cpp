#include "invocation/zone.h"

#include "core/json.h"

namespace corvane::invocation {

std::string_view zone_name(Zone zone) { return zone == Zone::Host ? "host" : "sandbox"; }

std::optional<Zone> zone_from_json(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "sandbox") return Zone::Sandbox;
  if (text == "host") return Zone::Host;
  return std::nullopt;
}

}  // namespace corvane::invocation
