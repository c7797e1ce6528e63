#include "agent/allow_rule.h"

#include <fmt/format.h>

#include "core/json.h"

namespace corvane::agent {

Result<AllowRule> allow_rule_from_json(const json::Value& value) {
  if (value.is_array()) {
    if (value.size() != 2) {
      return tl::unexpected(EngineError::serialization(
          fmt::format("invalid length {}, expected an allow rule of 2 elements", value.size())));
    }
    for (const auto& element : value) {
      if (!element.is_string()) return tl::unexpected(json::invalid_type(element, "a string"));
    }
    return AllowRule{value[0].get<std::string>(), value[1].get<std::string>()};
  }
  if (!value.is_object()) return tl::unexpected(json::invalid_type(value, "an allow rule"));
  auto tool = json::string_field(value, "tool");
  if (!tool) return tl::unexpected(tool.error());
  auto pattern = json::string_field(value, "pattern");
  if (!pattern) return tl::unexpected(pattern.error());
  return AllowRule{std::move(*tool), std::move(*pattern)};
}

json::Ordered allow_rule_to_json(const AllowRule& rule) {
  json::Ordered out = json::Ordered::object();
  out["tool"] = rule.tool;
  out["pattern"] = rule.pattern;
  return out;
}

}  // namespace corvane::agent
