/*
 * Looks up tool parameters so that a value of the wrong type reads like a missing key. The typed
 * readers all go through param_value, whose pointer leads into params itself and is valid only
 * while params lives unchanged.
 */
#include "tools/tool_params.h"

namespace corvane::tools {

const json::Value* param_value(const json::Value& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto found = params.find(key);
  return found == params.end() ? nullptr : &*found;
}

std::string text_param(const json::Value& params, std::string_view key) {
  const json::Value* value = param_value(params, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Presence decides, not type: with the keys "path" then "file", {"path": 5, "file": "a"} gives
// empty text.
std::string first_present_text_param(const json::Value& params, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const json::Value* value = param_value(params, key)) {
      return value->is_string() ? value->get<std::string>() : std::string();
    }
  }
  return {};
}

std::optional<std::uint64_t> count_param(const json::Value& params, std::string_view key) {
  const json::Value* value = param_value(params, key);
  if (!value) return std::nullopt;
  // A non-negative number may also be stored as a signed integer, so both forms are accepted; -1
  // and 3.0 give nullopt.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

bool flag_param(const json::Value& params, std::string_view key) {
  const json::Value* value = param_value(params, key);
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace corvane::tools
