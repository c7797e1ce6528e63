#include "invocation/targets/model_payload.h"

#include <array>

#include <fmt/format.h>

namespace corvane::invocation::targets {
namespace {

constexpr std::array<std::string_view, 9> kUsageKindNames = {
    "chat", "coding", "planner", "executor", "summarize", "mapping", "embedding", "external_egress", "other",
};

constexpr std::string_view kUsageKindExpected =
    "`chat`, `coding`, `planner`, `task`, `executor`, `summarize`, `mapping`, `embedding`, `external_egress`, "
    "`other`";

Result<EmbedKind> read_embed_kind(const json::Value& value) {
  const json::Value* word = &value;
  if (value.is_object() && value.size() == 1) {
    // The one-member object form names the kind by its key.
    std::string key = value.begin().key();
    if (key == "text") return EmbedKind::Text;
    if (key == "code") return EmbedKind::Code;
    return fail(EngineError::serialization(
        fmt::format("unknown variant `{}`, expected `text` or `code` for field `kind`", key)));
  }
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
  return fail(EngineError::serialization(
      fmt::format("unknown variant `{}`, expected `text` or `code` for field `kind`", text)));
}

}  // namespace

std::string_view model_usage_kind_name(ModelUsageKind kind) { return kUsageKindNames[static_cast<std::size_t>(kind)]; }

Result<ModelUsageKind> parse_model_usage_kind(std::string_view name) {
  if (name == "task") return ModelUsageKind::Planner;
  for (std::size_t index = 0; index < kUsageKindNames.size(); ++index) {
    if (kUsageKindNames[index] == name) return static_cast<ModelUsageKind>(index);
  }
  return fail(EngineError::serialization(fmt::format("unknown variant `{}`, expected one of {}", name,
                                                     kUsageKindExpected)));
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
          if (via.client_key) out["client_key"] = *via.client_key;
        } else {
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
    return ModelRoute{ModelRoute::Embed{*kind, *dim, daemon_only->value_or(false)}};
  }
  return fail(EngineError::serialization(fmt::format(
      "unknown variant `{}`, expected one of `segment`, `internal`, `direct`, `embed`", *via)));
}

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

json::Value model_payload_to_json(const ModelPayload& payload) {
  json::Value out = json::Value::object();
  out["route"] = model_route_to_json(payload.route);
  out["kind"] = std::string(model_usage_kind_name(payload.kind));
  out["description"] = payload.description;
  json::Value messages = json::Value::array();
  for (const auto& message : payload.messages) {
    auto parsed = json::parse(threads::chat_message_json(message));
    messages.push_back(parsed ? std::move(*parsed) : json::Value());
  }
  out["messages"] = std::move(messages);
  if (payload.system) out["system"] = *payload.system;
  out["formatJson"] = payload.format_json;
  return out;
}

}  // namespace corvane::invocation::targets
