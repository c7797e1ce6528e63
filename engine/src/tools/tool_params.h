#pragma once
// Reading a tool's parameters as the model wrote them, leniently: a text counts only when it
// is a JSON string, a count only when it is a non-negative JSON integer, a flag only when it is
// JSON true or false; anything else, and every key of parameters that are not an object, reads
// as absent.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvane::tools {

// The value under `key`, or null when the key is missing or `params` is not an object.
const json::Value* param_value(const json::Value& params, std::string_view key);

// The string under `key`; empty text when missing or of another type.
std::string text_param(const json::Value& params, std::string_view key);

// The string under the first of `keys` that is present; empty text when that value is not a
// string (a later key is not consulted) or none is present.
std::string first_present_text_param(const json::Value& params, std::initializer_list<std::string_view> keys);

// The count under `key` when it is a non-negative JSON integer, unchanged (no clamping).
std::optional<std::uint64_t> count_param(const json::Value& params, std::string_view key);

// True only for JSON true.
bool flag_param(const json::Value& params, std::string_view key);

}  // namespace corvane::tools
