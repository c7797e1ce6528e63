#pragma once
// Reading the parts of a `tokenizer.json` component: optional fields with the format's
// defaults, the component's "type", and the bound on how deeply Sequence components nest.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace corvane::llm::tokenizer {

// Sequences of sequences deeper than this are refused; real files nest one or two levels.
inline constexpr int kMaxComponentDepth = 16;

Result<std::string> string_or(const json::Value& object, std::string_view name, std::string_view fallback);
Result<bool> bool_or(const json::Value& object, std::string_view name, bool fallback);
Result<std::size_t> size_or(const json::Value& object, std::string_view name, std::size_t fallback);
// The first code point of a one-character string field (Metaspace's and Strip's characters).
Result<char32_t> char_field(const json::Value& object, std::string_view name, char32_t fallback);

// The component's "type" string; `what` names the component kind in the error ("normalizer").
Result<std::string> component_type(const json::Value& value, std::string_view what);
// "{what} {type}: {cause}", the form every failure inside a component takes.
EngineError component_error(std::string_view what, std::string_view type, const EngineError& cause);
// "unsupported {what} type `{type}`", for a component this reader does not build.
EngineError unsupported_component(std::string_view what, std::string_view type);
// The nesting check of Sequence components.
Result<void> check_depth(int depth, std::string_view what);

}  // namespace corvane::llm::tokenizer
