#pragma once
// Reading the parts of a `tokenizer.json` component: optional fields with the format's
// defaults, the component's "type", and the bound on how deeply Sequence components nest.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Reads one component: the depth check, its "type", then `read_typed(value, type, depth)`;
// failures inside a known type come back as "{what} {type}: {cause}".
template <typename T, typename ReadTyped>
Result<std::unique_ptr<T>> read_component(const json::Value& value, int depth, std::string_view what,
                                          ReadTyped read_typed) {
  if (auto deep = check_depth(depth, what); !deep) return fail(std::move(deep).error());
  auto type = component_type(value, what);
  if (!type) return fail(std::move(type).error());
  Result<std::unique_ptr<T>> component = read_typed(value, *type, depth);
  if (!component && component.error() != unsupported_component(what, *type)) {
    return fail(component_error(what, *type, component.error()));
  }
  return component;
}

// The steps of a Sequence component: the list `field`, each read one level deeper.
template <typename T, typename Read>
Result<std::vector<std::unique_ptr<T>>> read_steps(const json::Value& value, std::string_view field, int depth, Read read) {
  auto steps = json::required_field(value, field);
  if (!steps) return fail(std::move(steps).error());
  if (!(*steps)->is_array()) return fail(json::field_invalid_type(**steps, "a sequence", field));
  std::vector<std::unique_ptr<T>> read_list;
  for (const json::Value& step : **steps) {
    auto component = read(step, depth + 1);
    if (!component) return fail(std::move(component).error());
    read_list.push_back(std::move(*component));
  }
  return read_list;
}

}  // namespace corvane::llm::tokenizer
