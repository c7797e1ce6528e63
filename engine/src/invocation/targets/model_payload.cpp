/*
 * Converts model calls between their C++ records and JSON, names their targets and estimates their
 * token counts. A route is a tagged object whose "via" member selects the other members, and the
 * route writer and reader must agree on those names. `decode_model_payload` accepts an object or a
 * positional array, reduces both to one table of pointers, and leaves checking to
 * `payload_from_fields`. Writing goes through `payload_value`, which serves the copying and the
 * moving overload alike. Bad input comes back as an error in the `Result`, with the first problem
 * found.
 */
#include "invocation/targets/model_payload.h"

#include <array>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/record_fields.h"
#include "core/unicode_text.h"

namespace corvane::invocation::targets {
namespace {

// The position of a name is the numeric value of its `ModelUsageKind`, since the code casts
// between index and enum in both directions. Reordering or inserting on one side alone would give
// kinds the wrong names.
constexpr std::array<std::string_view, 9> kUsageKindNames = {
    "chat", "coding", "planner", "executor", "summarize", "mapping", "embedding", "external_egress", "other",
};

// Every name the reader takes: "task" is read as planner.
constexpr std::array<std::string_view, 10> kUsageKindAccepted = {
    "chat", "coding", "planner", "task", "executor", "summarize", "mapping", "embedding", "external_egress", "other",
};
constexpr std::array<std::string_view, 2> kEmbedKindNames = {"text", "code"};
constexpr std::array<std::string_view, 4> kRouteNames = {"segment", "internal", "direct", "embed"};

// Three spellings are accepted: the word "code", the one-member object {"code": ...}, whose value
// is not looked at, and the variant index 1.
Result<EmbedKind> read_embed_kind(const json::Value& value) {
  const json::Value* word = &value;
  if (value.is_object() && value.size() == 1) {
    // The one-member object form names the kind by its key.
    std::string key = value.begin().key();
    if (key == "text") return EmbedKind::Text;
    if (key == "code") return EmbedKind::Code;
    return fail(json::unknown_variant(key, kEmbedKindNames, "kind"));
  }
  // A negative number is not unsigned, so it skips this branch and ends in the type error below,
  // while 2 is reported as an index out of range.
  if (value.is_number_unsigned()) {
    auto index = value.get<std::uint64_t>();
    if (index == 0) return EmbedKind::Text;
    if (index == 1) return EmbedKind::Code;
    return fail(EngineError::serialization(
        fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 2 for field `kind`", index)));
  }
  if (!word->is_string()) return fail(json::invalid_type(*word, "an embed kind"));
  const auto& text = word->get_ref<const std::string&>();
  if (text == "text") return EmbedKind::Text;
  if (text == "code") return EmbedKind::Code;
  return fail(json::unknown_variant(text, kEmbedKindNames, "kind"));
}

}  // namespace

std::string_view model_usage_kind_name(ModelUsageKind kind) { return kUsageKindNames[static_cast<std::size_t>(kind)]; }

Result<ModelUsageKind> parse_model_usage_kind(std::string_view name) {
  // The alias is handled on its own because it is not in `kUsageKindNames`. It is not kept: a
  // payload read with "task" is written back with "planner".
  if (name == "task") return ModelUsageKind::Planner;
  for (std::size_t index = 0; index < kUsageKindNames.size(); ++index) {
    if (kUsageKindNames[index] == name) return static_cast<ModelUsageKind>(index);
  }
  return fail(json::unknown_variant(name, kUsageKindAccepted));
}

std::string_view embed_kind_name(EmbedKind kind) { return kind == EmbedKind::Code ? "code" : "text"; }

json::Value model_route_to_json(const ModelRoute& route) {
  json::Value out = json::Value::object();
  std::visit(
      [&](const auto& via) {
        using Via = std::decay_t<decltype(via)>;
        if constexpr (std::is_same_v<Via, ModelRoute::Segment>) {
          out["via"] = "segment";
          out["label"] = via.label;
        } else if constexpr (std::is_same_v<Via, ModelRoute::Internal>) {
          out["via"] = "internal";
          out["embedded_id"] = via.embedded_id;
        } else if constexpr (std::is_same_v<Via, ModelRoute::Direct>) {
          out["via"] = "direct";
          out["model"] = via.model;
          // Optional values are left out when unset instead of being written as null; `dim` below
          // is treated the same way.
          if (via.client_key) out["client_key"] = *via.client_key;
        } else {
          // This last branch takes whatever the tests above did not match, here `Embed`; a new
          // route type needs its own branch before it.
          out["via"] = "embed";
          out["kind"] = std::string(embed_kind_name(via.kind));
          if (via.dim) out["dim"] = *via.dim;
          out["daemon_only"] = via.daemon_only;
        }
      },
      route.via);
  return out;
}

Result<ModelRoute> deserialize_model_route(const json::Value& value) {
  if (!value.is_object()) return fail(json::invalid_type(value, "internally tagged enum ModelRoute"));
  // The tag is read first because it decides which members are required. Members belonging to
  // another route are not looked at.
  auto via = json::string_field(value, "via");
  if (!via) return fail(via.error());
  if (*via == "segment") {
    auto label = json::string_field(value, "label");
    if (!label) return fail(label.error());
    return ModelRoute{ModelRoute::Segment{std::move(*label)}};
  }
  if (*via == "internal") {
    auto id = json::string_field(value, "embedded_id");
    if (!id) return fail(id.error());
    return ModelRoute{ModelRoute::Internal{std::move(*id)}};
  }
  if (*via == "direct") {
    auto model = json::string_field(value, "model");
    if (!model) return fail(model.error());
    auto key = json::optional_u64_field(value, "client_key");
    if (!key) return fail(key.error());
    return ModelRoute{ModelRoute::Direct{std::move(*model), *key}};
  }
  if (*via == "embed") {
    auto kind_value = json::required_field(value, "kind");
    if (!kind_value) return fail(kind_value.error());
    auto kind = read_embed_kind(**kind_value);
    if (!kind) return fail(kind.error());
    auto dim = json::optional_u64_field(value, "dim");
    if (!dim) return fail(dim.error());
    auto daemon_only = json::optional_bool_field(value, "daemon_only");
    if (!daemon_only) return fail(daemon_only.error());
    // `dim` stays unset when absent, while an absent `daemon_only` becomes false.
    return ModelRoute{ModelRoute::Embed{*kind, *dim, daemon_only->value_or(false)}};
  }
  return fail(json::unknown_variant(*via, kRouteNames));
}

// The id names the kind of route and its main value only. `client_key`, `dim` and `daemon_only`
// are left out, so two embed routes for code with different dimensions both give "embed:code".
std::string model_route_target_id(const ModelRoute& route) {
  return std::visit(
      [](const auto& via) -> std::string {
        using Via = std::decay_t<decltype(via)>;
        if constexpr (std::is_same_v<Via, ModelRoute::Segment>) {
          return fmt::format("role:{}", via.label);
        } else if constexpr (std::is_same_v<Via, ModelRoute::Internal>) {
          return fmt::format("internal:{}", via.embedded_id);
        } else if constexpr (std::is_same_v<Via, ModelRoute::Direct>) {
          return fmt::format("direct:{}", via.model);
        } else {
          return fmt::format("embed:{}", embed_kind_name(via.kind));
        }
      },
      route.via);
}

namespace {

// `Payload` is a const or a movable `ModelPayload`: what it holds is copied or moved along.
template <typename Payload>
json::Value payload_value(Payload&& payload) {
  json::Value out = json::Value::object();
  out["route"] = model_route_to_json(payload.route);
  out["kind"] = std::string(model_usage_kind_name(payload.kind));
  // The forward moves or copies just this one member, so the payload's other members can still be
  // read below.
  out["description"] = std::forward<Payload>(payload).description;
  json::Value messages = json::Value::array();
  // The JSON value has no reserve of its own, so the room is made in the array behind it.
  messages.get_ref<json::Value::array_t&>().reserve(payload.messages.size());
  for (auto& message : payload.messages) {
    if constexpr (std::is_const_v<std::remove_reference_t<Payload>>) {
      messages.push_back(threads::chat_message_value(message));
    } else {
      messages.push_back(threads::chat_message_value(std::move(message)));
    }
  }
  out["messages"] = std::move(messages);
  if (payload.system) out["system"] = *std::forward<Payload>(payload).system;
  out["formatJson"] = payload.format_json;
  return out;
}

}  // namespace

json::Value model_payload_to_json(const ModelPayload& payload) { return payload_value(payload); }
json::Value model_payload_to_json(ModelPayload&& payload) { return payload_value(std::move(payload)); }

}  // namespace corvane::invocation::targets

namespace corvane::invocation::targets {
namespace {

// The order is the element order of the array form and the meaning of each index in
// `payload_from_fields`. The four required members must stay in front, as the missing-member check
// covers indexes 0 to 3.
constexpr std::array<const char*, 6> kPayloadFields = {"route", "kind", "description", "messages", "system",
                                                       "formatJson"};

// A null pointer in `fields` means the member is absent. The pointers borrow from the caller's
// JSON, and the values are copied out of it.
Result<ModelPayload> payload_from_fields(const std::array<const json::Value*, 6>& fields) {
  // Members that are present are read first, so a bad value is reported before a missing
  // member, as the reader meets them.
  ModelPayload payload;
  if (fields[0]) {
    auto route = deserialize_model_route(*fields[0]);
    if (!route) return fail(route.error());
    payload.route = std::move(*route);
  }
  if (fields[1]) {
    if (!fields[1]->is_string()) return fail(json::invalid_type(*fields[1], "a usage kind for field `kind`"));
    auto kind = parse_model_usage_kind(fields[1]->get_ref<const std::string&>());
    if (!kind) return fail(kind.error());
    payload.kind = *kind;
  }
  if (fields[2]) {
    if (!fields[2]->is_string()) return fail(json::invalid_type(*fields[2], "a string for field `description`"));
    payload.description = fields[2]->get<std::string>();
  }
  if (fields[3]) {
    if (!fields[3]->is_array()) return fail(json::invalid_type(*fields[3], "a sequence for field `messages`"));
    payload.messages.reserve(fields[3]->size());
    for (const auto& item : *fields[3]) {
      auto message = threads::chat_message_from_value(item);
      if (!message) return fail(message.error());
      payload.messages.push_back(std::move(*message));
    }
  }
  // For the two optional members a JSON null counts as absent. The four required ones have no such
  // test, so a null description, for example, is a type error.
  if (fields[4] && !fields[4]->is_null()) {
    if (!fields[4]->is_string()) return fail(json::invalid_type(*fields[4], "a string for field `system`"));
    payload.system = fields[4]->get<std::string>();
  }
  if (fields[5] && !fields[5]->is_null()) {
    if (!fields[5]->is_boolean()) return fail(json::invalid_type(*fields[5], "a boolean for field `formatJson`"));
    payload.format_json = fields[5]->get<bool>();
  }
  // With several members missing, the first in table order is named: a payload holding only "kind"
  // fails on "route".
  for (std::size_t i = 0; i < 4; ++i) {
    if (!fields[i]) return fail(json::missing_field(kPayloadFields[i]));
  }
  return payload;
}

}  // namespace

Result<ModelPayload> decode_model_payload(const json::Value& payload) {
  std::array<const json::Value*, 6> fields{};
  if (payload.is_array()) {
    // An array may stop after the four required members. With five elements the last is `system`,
    // and `formatJson` keeps its default because its pointer stays null.
    if (payload.size() < 4 || payload.size() > fields.size()) {
      return fail(EngineError::serialization(
          fmt::format("invalid length {}, expected struct ModelPayload with 6 elements", payload.size())));
    }
    for (std::size_t i = 0; i < payload.size(); ++i) fields[i] = &payload[i];
    return payload_from_fields(fields);
  }
  if (!payload.is_object()) return fail(json::invalid_type(payload, "struct ModelPayload"));
  // Only the known names are looked up, so other members of the object are ignored.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto found = payload.find(kPayloadFields[i]);
    fields[i] = found == payload.end() ? nullptr : &*found;
  }
  return payload_from_fields(fields);
}

// One token for every four characters, rounded down: 11 characters give 2 and 3 give 0. Results
// too large for 32 bits stop at the maximum instead of wrapping.
std::uint32_t estimate_tokens(std::string_view text) {
  std::size_t tokens = count_chars(text) / 4;
  return tokens > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(tokens);
}

// Each text is rounded down by itself before adding, so two messages of 3 characters count 0, not
// 1. Only the system text and message contents are counted. The sum is kept in 64 bits so that it
// cannot wrap before the final cap.
std::uint32_t estimate_input_tokens(const std::optional<std::string>& system,
                                    std::span<const threads::ChatMessage> messages) {
  std::uint64_t total = system ? estimate_tokens(*system) : 0;
  for (const auto& message : messages) total += estimate_tokens(message.content);
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total);
}

}  // namespace corvane::invocation::targets
