/*
 * Reads optional fields of a component with a fallback, and builds the errors that component
 * readers return. The field readers share one pattern: a failed read is passed on as an error, and
 * the fallback is used only when the read succeeds without a value.
 */
#include "llm/tokenizer/component_json.h"

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace corvane::llm::tokenizer {

Result<std::string> string_or(const json::Value& object, std::string_view name, std::string_view fallback) {
  auto value = json::optional_string_field(object, name);
  if (!value) return fail(std::move(value).error());
  return value->value_or(std::string(fallback));
}

Result<bool> bool_or(const json::Value& object, std::string_view name, bool fallback) {
  auto value = json::optional_bool_field(object, name);
  if (!value) return fail(std::move(value).error());
  return value->value_or(fallback);
}

Result<std::size_t> size_or(const json::Value& object, std::string_view name, std::size_t fallback) {
  auto value = json::optional_u64_field(object, name);
  if (!value) return fail(std::move(value).error());
  // The first dereference opens the Result, the second the optional inside it.
  return value->has_value() ? static_cast<std::size_t>(**value) : fallback;
}

Result<char32_t> char_field(const json::Value& object, std::string_view name, char32_t fallback) {
  auto value = json::optional_string_field(object, name);
  if (!value) return fail(std::move(value).error());
  if (!value->has_value()) return fallback;
  const std::vector<char32_t> chars = collect_chars(**value);
  // Counts code points, not bytes: U+2581 passes although it takes three bytes in UTF-8, while ""
  // and "ab" are refused.
  if (chars.size() != 1) {
    return fail(EngineError::serialization(fmt::format("field `{}` must be one character, got \"{}\"", name, **value)));
  }
  return chars.front();
}

Result<std::string> component_type(const json::Value& value, std::string_view what) {
  if (!value.is_object()) {
    return fail(EngineError::serialization(fmt::format("{}: {}", what, json::invalid_type(value, "a map").message())));
  }
  auto type = json::string_field(value, "type");
  if (!type) return fail(EngineError::serialization(fmt::format("{}: {}", what, type.error().message())));
  return *type;
}

EngineError component_error(std::string_view what, std::string_view type, const EngineError& cause) {
  std::string message = fmt::format("{} {}: {}", what, type, cause.message());
  // A Validation cause stays Validation; any other kind becomes Serialization.
  return cause.kind() == EngineError::Kind::Validation ? EngineError::validation(std::move(message))
                                                       : EngineError::serialization(std::move(message));
}

EngineError unsupported_component(std::string_view what, std::string_view type) {
  // read_component and read_model build this error again and compare it with the one they
  // received, so a reader must pass the same `what` and `type` or its refusal gets wrapped.
  return EngineError::validation(fmt::format("unsupported {} type `{}`", what, type));
}

Result<void> check_depth(int depth, std::string_view what) {
  // The limit itself is allowed: depth 16 passes, 17 fails.
  if (depth > kMaxComponentDepth) {
    return fail(EngineError::validation(fmt::format("{} Sequence nested deeper than {} levels", what, kMaxComponentDepth)));
  }
  return {};
}

}  // namespace corvane::llm::tokenizer
