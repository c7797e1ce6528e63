/*
 * Reads token caps out of a JSON array, one element at a time. The element parser returns nothing
 * as soon as a required member is unusable, and the array loop drops that element and goes on.
 */
#include "routing/component_token_caps.h"

#include "core/json.h"
#include "core/unicode_text.h"

namespace corvane::routing {
namespace {

std::optional<ComponentTokenCap> parse_component_token_cap(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::Value* kind = json::member(value, "componentKind");
  if (kind == nullptr || !kind->is_string()) return std::nullopt;
  std::string_view trimmed = trim_unicode(kind->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  const json::Value* cap = json::member(value, "capTokens");
  if (cap == nullptr || !cap->is_number_integer()) return std::nullopt;
  // The sign is tested before the unsigned read below, where -1 would wrap to 18446744073709551615
  // and pass as a huge cap. A number written as 5.0 is a float and was already refused.
  if (!cap->is_number_unsigned() && cap->get<std::int64_t>() < 0) return std::nullopt;
  ComponentTokenCap out;
  out.component_kind = std::string(trimmed);
  out.cap_tokens = cap->get<std::uint64_t>();
  if (out.cap_tokens == 0) return std::nullopt;
  const json::Value* action = json::member(value, "action");
  // An absent, non-string or differently cased action, such as "Stop", gives Ask and does not
  // reject the element.
  out.action = action != nullptr && action->is_string() && action->get_ref<const std::string&>() == "stop"
                   ? ComponentTokenCap::Action::Stop
                   : ComponentTokenCap::Action::Ask;
  if (const json::Value* ref = json::member(value, "componentRef"); ref != nullptr && ref->is_string()) {
    out.component_ref = ref->get<std::string>();
  }
  return out;
}

}  // namespace

std::vector<ComponentTokenCap> parse_component_token_caps(const json::Value& value) {
  std::vector<ComponentTokenCap> caps;
  if (!value.is_array()) return caps;
  for (const auto& element : value) {
    if (auto cap = parse_component_token_cap(element)) caps.push_back(std::move(*cap));
  }
  return caps;
}

}  // namespace corvane::routing
