/*
 * Turns one tool call into a list of item texts. The enumerator becomes a gateway invocation; an
 * Ok outcome's JSON is walked along the items path to an array, and each element there is reduced
 * to a string. Failures of the call come back as an error text, while a result of the wrong shape
 * comes back as an empty list.
 */
#include "loops/work_item_source.h"

#include <array>
#include <cstdint>
#include <limits>

#include "core/unicode_text.h"
#include "invocation/gateway/gateway.h"
#include "invocation/invocation.h"
#include "invocation/kinds.h"

namespace corvane::loops {
namespace {

using invocation::TargetKind;

constexpr std::string_view kDenied = "work-item enumeration was denied";

TargetKind target_kind(EnumeratorVia via) {
  switch (via) {
    case EnumeratorVia::Connector: return TargetKind::Connector;
    case EnumeratorVia::Cell: return TargetKind::Cell;
    case EnumeratorVia::Mcp: return TargetKind::Mcp;
  }
  // Reached only by a value outside the three enumerators, so that the function returns on every
  // path.
  return TargetKind::Connector;
}

// A member's usable text: a string, or an integer that fits a signed 64-bit integer.
std::optional<std::string> usable_text(const json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // 9223372036854775807 still passes; one more gives no text, and item_text then tries the
    // object's next name.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::to_string(number);
  }
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return std::nullopt;
}

// The order of the names is the order of preference, and an unusable member is passed over:
// {"key": null, "id": 7} gives "7". An empty string counts as usable, so {"key": "", "id": 7}
// gives an empty text.
std::string item_text(const json::Value& element) {
  if (element.is_string()) return element.get<std::string>();
  if (element.is_object()) {
    for (std::string_view name : std::array<std::string_view, 5>{"key", "id", "number", "name", "slug"}) {
      const json::Value* member = json::member(element, name);
      if (!member) continue;
      if (auto text = usable_text(*member)) return std::move(*text);
    }
  }
  return json::to_compact(element);
}

}  // namespace

std::vector<std::string> work_items_in(const json::Value& result, const std::string& items_path) {
  const json::Value* current = &result;
  // Trimming only decides whether the path is blank; the walk below uses the untrimmed path, so
  // spaces inside a segment are part of the name looked up.
  if (!trim_unicode(items_path).empty()) {
    size_t from = 0;
    while (true) {
      const size_t dot = items_path.find('.', from);
      // For "data.items" the first pass takes 4 characters from 0, the second starts at 5 and
      // finds no dot; the count is then huge and substr stops at the end, giving "items". A
      // trailing dot yields one last empty segment.
      const std::string_view segment = std::string_view(items_path).substr(from, dot - from);
      if (!current->is_object()) return {};
      auto found = current->find(std::string(segment));
      if (found == current->end()) return {};
      current = &*found;
      if (dot == std::string::npos) break;
      from = dot + 1;
    }
  }
  if (!current->is_array()) return {};
  std::vector<std::string> items;
  items.reserve(current->size());
  for (const auto& element : *current) items.push_back(item_text(element));
  return items;
}

tl::expected<std::vector<std::string>, std::string> GatewayWorkItemSource::enumerate_items(
    const WorkItemEnumerator& enumerator, std::stop_token shutdown) {
  if (!gateway_) return tl::unexpected(std::string(kDenied));
  invocation::Principal principal;
  principal.thread_id = "loop";
  principal.agent_ref = "loop_runner";
  json::Value payload = json::Value::object();
  payload["tool"] = enumerator.tool;
  payload["args"] = enumerator.args;
  auto outcome = gateway_->invoke(
      invocation::Invocation::create(std::move(principal), target_kind(enumerator.via),
                                     invocation::TargetRef{enumerator.target, enumerator.tool}, std::move(payload)),
      std::move(shutdown));
  if (outcome.variant != invocation::OutcomeVariant::Ok) {
    if (outcome.denial) return tl::unexpected(outcome.denial->reason);
    return tl::unexpected(std::string(kDenied));
  }
  // A missing member or a non-array here is a success with no items, not an error.
  return work_items_in(outcome.result, enumerator.items_path);
}

}  // namespace corvane::loops
