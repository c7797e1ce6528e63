#include "invocation/record_fields.h"

#include <fmt/format.h>

#include "core/json.h"

namespace corvane::invocation::fields {

EngineError in_field(const EngineError& inner, std::string_view key) {
  return EngineError::serialization(fmt::format("{} for field `{}`", inner.message(), key));
}

Result<void> require_object(const json::Value& value, std::string_view what) {
  if (!value.is_object()) return fail(json::invalid_type(value, what));
  return {};
}

Result<const json::Value*> required_member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(EngineError::serialization(fmt::format("missing field `{}`", key)));
  return &*it;
}

const json::Value* present_member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> read_string(const json::Value& value, std::string_view key) {
  if (!value.is_string()) return fail(in_field(json::invalid_type(value, "a string"), key));
  return value.get<std::string>();
}

Result<std::uint64_t> read_unsigned(const json::Value& value, std::string_view key, std::uint64_t max,
                                    std::string_view expected) {
  std::uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    number = static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else if (value.is_number_integer()) {
    return fail(in_field(EngineError::serialization(fmt::format("invalid value: {}, expected {}", json::describe(value), expected)), key));
  } else {
    return fail(in_field(json::invalid_type(value, expected), key));
  }
  if (number > max) {
    return fail(in_field(EngineError::serialization(fmt::format("invalid value: {}, expected {}", json::describe(value), expected)), key));
  }
  return number;
}

Result<std::int64_t> read_signed(const json::Value& value, std::string_view key) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return fail(in_field(EngineError::serialization(fmt::format("invalid value: {}, expected i64", json::describe(value))), key));
    }
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return fail(in_field(json::invalid_type(value, "i64"), key));
}

Result<std::size_t> read_name(const json::Value& value, std::string_view key, const std::string_view* names,
                              std::size_t count) {
  if (!value.is_string()) return fail(in_field(json::invalid_type(value, "a string"), key));
  const auto& text = value.get_ref<const std::string&>();
  std::string accepted;
  for (std::size_t i = 0; i < count; ++i) {
    if (text == names[i]) return i;
    accepted += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  }
  return fail(in_field(EngineError::serialization(fmt::format("unknown variant `{}`, expected one of {}", text, accepted)), key));
}

Result<std::string> string_member(const json::Value& object, std::string_view key) {
  CORVANE_TRY(member, required_member(object, key));
  return read_string(*member, key);
}

Result<std::optional<std::string>> optional_string_member(const json::Value& object, std::string_view key) {
  const json::Value* member = present_member(object, key);
  if (!member) return std::optional<std::string>();
  CORVANE_TRY(text, read_string(*member, key));
  return std::optional<std::string>(std::move(text));
}

Result<std::uint64_t> unsigned_member(const json::Value& object, std::string_view key, std::uint64_t max,
                                      std::string_view expected) {
  CORVANE_TRY(member, required_member(object, key));
  return read_unsigned(*member, key, max, expected);
}

}  // namespace corvane::invocation::fields
