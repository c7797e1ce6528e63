#pragma once
// Strict member readers shared by the invocation record and journal line readers. Every
// error is a Serialization error that names the key or the refused string, in the forms
// "missing field `policy`", "invalid type: string \"x\", expected u8 for field `tier`",
// "invalid value: integer `256`, expected u8 for field `tier`" and
// "unknown variant `Flag`, expected one of `pass`, `block`, `redact`, `flag` for field `action`".
// Internal to the invocation core.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json_fwd.h"
#include "core/try.h"

namespace corvane::invocation::fields {

// "{inner message} for field `{key}`".
EngineError in_field(const EngineError& inner, std::string_view key);

// Refuses anything but a JSON object, naming what was expected ("struct Verdict").
Result<void> require_object(const json::Value& value, std::string_view what);

// The member itself; "missing field `key`" when absent.
Result<const json::Value*> required_member(const json::Value& object, std::string_view key);
// The member, or null when absent or JSON null.
const json::Value* present_member(const json::Value& object, std::string_view key);

Result<std::string> read_string(const json::Value& value, std::string_view key);
// An integer from 0 to `max`; `expected` names the range in errors ("u8", "u32", "u64").
Result<std::uint64_t> read_unsigned(const json::Value& value, std::string_view key, std::uint64_t max,
                                    std::string_view expected);
Result<std::int64_t> read_signed(const json::Value& value, std::string_view key);
// The position of the string in `names`, compared byte for byte.
Result<std::size_t> read_name(const json::Value& value, std::string_view key, const std::string_view* names,
                              std::size_t count);

Result<std::string> string_member(const json::Value& object, std::string_view key);
Result<std::optional<std::string>> optional_string_member(const json::Value& object, std::string_view key);
Result<std::uint64_t> unsigned_member(const json::Value& object, std::string_view key, std::uint64_t max,
                                      std::string_view expected);

template <typename Enum, std::size_t N>
Result<Enum> read_enum(const json::Value& value, std::string_view key, const std::array<std::string_view, N>& names) {
  auto index = read_name(value, key, names.data(), N);
  if (!index) return fail(index.error());
  return static_cast<Enum>(*index);
}

template <typename Enum, std::size_t N>
Result<Enum> enum_member(const json::Value& object, std::string_view key, const std::array<std::string_view, N>& names) {
  auto member = required_member(object, key);
  if (!member) return fail(member.error());
  return read_enum<Enum>(**member, key, names);
}

}  // namespace corvane::invocation::fields
