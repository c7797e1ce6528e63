#pragma once
// The payload of a model invocation (`ModelPayload`) and its route (`ModelRoute`, tagged by
// "via"): how a model call travels through the gateway as JSON. The writers here are what
// the direct model calls and the model front put into invocations; the route reader is the
// one the gateway's evaluators and the direct-route remote test use. Plain values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "threads/thread_records.h"

namespace corvane::invocation::targets {

// What a model call is for; carried into usage accounting.
enum class ModelUsageKind : std::uint8_t {
  Chat, Coding, Planner, Executor, Summarize, Mapping, Embedding, ExternalEgress, Other,
};
std::string_view model_usage_kind_name(ModelUsageKind kind);
// Exact names; "task" reads as planner. Anything else is refused with the reader's
// unknown-variant error listing the ten accepted names.
Result<ModelUsageKind> parse_model_usage_kind(std::string_view name);

enum class EmbedKind : std::uint8_t { Text, Code };
std::string_view embed_kind_name(EmbedKind kind);  // "text", "code"

struct ModelRoute {
  struct Segment {
    std::string label;  // a role slot name
    bool operator==(const Segment&) const = default;
  };
  struct Internal {
    std::string embedded_id;
    bool operator==(const Internal&) const = default;
  };
  struct Direct {
    std::string model;
    std::optional<std::uint64_t> client_key;  // a key issued by the direct-client registry
    bool operator==(const Direct&) const = default;
  };
  struct Embed {
    EmbedKind kind = EmbedKind::Text;
    std::optional<std::uint64_t> dim;
    bool daemon_only = false;
    bool operator==(const Embed&) const = default;
  };

  std::variant<Segment, Internal, Direct, Embed> via;

  bool operator==(const ModelRoute&) const = default;
};

// {"via": …, members}; "client_key" and "dim" only when present, "daemon_only" always.
json::Value model_route_to_json(const ModelRoute& route);
// Strict about "via" (exact, one of the four) and the variant's required members; unknown
// members are ignored.
Result<ModelRoute> deserialize_model_route(const json::Value& value);
// "role:{label}", "internal:{embedded id}", "direct:{model}" or "embed:{text|code}".
std::string model_route_target_id(const ModelRoute& route);

struct ModelPayload {
  ModelRoute route;
  ModelUsageKind kind = ModelUsageKind::Chat;
  std::string description;
  std::vector<threads::ChatMessage> messages;
  std::optional<std::string> system;
  bool format_json = false;
};

// {"description", "formatJson", "kind", "messages", "route", "system" (only when present)}.
json::Value model_payload_to_json(const ModelPayload& payload);
// The same for a payload given away: its messages' texts move into the value.
json::Value model_payload_to_json(ModelPayload&& payload);

// The strict reader of a payload: an object with "route", "kind", "description" and
// "messages" ("system" and "formatJson" optional; unknown keys ignored), or an array of the
// six members in that order. Serialization errors name the member ("missing field `label`")
// or list the accepted tag or kind names.
Result<ModelPayload> decode_model_payload(const json::Value& payload);

// The token estimate of a text: its characters (Unicode scalar values) divided by 4, rounded
// down, held at the largest 32-bit value.
std::uint32_t estimate_tokens(std::string_view text);
// The input estimate of a call: the system text's estimate plus each message's.
std::uint32_t estimate_input_tokens(const std::optional<std::string>& system,
                                    std::span<const threads::ChatMessage> messages);

}  // namespace corvane::invocation::targets
