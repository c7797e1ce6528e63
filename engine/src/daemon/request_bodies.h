#pragma once
// The request bodies of the local model daemon protocol (`ReqBody`, tagged "method"), in the
// protocol's declared order, and the records they carry. Plain values. Their wire form is
// read and written by daemon/protocol; the alternative's index in `ReqBody` is its place in
// `kRequestMethods`.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "llm/egress/egress_request.h"

namespace corvane::daemon {

// The version this engine announces when it attaches.
inline constexpr std::string_view kCliVersion = "0.0.1";

// Resource shares in percent; the daemon treats 0 as 1 and values above 100 as 100.
struct ResourceCaps {
  std::uint8_t cpu_pct = 10;
  std::uint8_t gpu_pct = 10;
  std::uint8_t memory_pct = 10;

  bool operator==(const ResourceCaps&) const = default;
};

// Which model to use: a role the daemon maps through its role table, or a model identifier
// passed on unchanged. Written {"by": "role", "role": …} or {"by": "hash", "hash": …}.
struct ModelSpec {
  enum class By { Role, Hash };
  By by = By::Hash;
  std::string value;

  static ModelSpec role(std::string name) { return {By::Role, std::move(name)}; }
  static ModelSpec hash(std::string text) { return {By::Hash, std::move(text)}; }
  bool operator==(const ModelSpec&) const = default;
};

struct WireMessage {
  std::string role;
  std::string content;

  bool operator==(const WireMessage&) const = default;
};

struct AttachRequest {
  std::string cli_version{kCliVersion};
  ResourceCaps caps;
  std::vector<std::string> workspace_dirs;
  std::vector<std::string> endpoint_hosts;  // "host:port"
  // An added member: the client takes a `keep_alive` frame in any exchange, before its answer.
  // A client of an earlier release sends none (false), and its daemon then keeps only a
  // generation alive, with empty pieces, as before.
  bool keep_alives = false;
  // The secret the daemon was started with (daemon/attach_secret.h); written only when set, so
  // a daemon of an earlier release never meets the member.
  std::optional<std::string> secret;

  bool operator==(const AttachRequest&) const = default;
};
struct DetachRequest {
  bool operator==(const DetachRequest&) const = default;
};
struct HealthRequest {
  bool operator==(const HealthRequest&) const = default;
};
struct StatsRequest {
  bool operator==(const StatsRequest&) const = default;
};
struct LoadModelRequest {
  ModelSpec spec;

  bool operator==(const LoadModelRequest&) const = default;
};
struct UnloadModelRequest {
  ModelSpec spec;

  bool operator==(const UnloadModelRequest&) const = default;
};
struct InferRequest {
  ModelSpec spec;
  std::optional<std::string> system;
  std::vector<WireMessage> messages;
  std::optional<std::string> grammar;  // GBNF
  bool format_json = false;

  bool operator==(const InferRequest&) const = default;
};
// One vector per text; `dim` is the length the caller expects of each.
struct EmbedRequest {
  std::vector<std::string> texts;
  std::uint32_t dim = 0;

  bool operator==(const EmbedRequest&) const = default;
};
// "classify": the text to classify (a conversation transcript ending with the latest request).
struct ClassifyRequest {
  std::string digest;

  bool operator==(const ClassifyRequest&) const = default;
};
struct SummariseRequest {
  std::string text;

  bool operator==(const SummariseRequest&) const = default;
};
// Registers a working directory with the daemon; `trusted` is the engine's trust-store answer
// for it, which decides whether the daemon lets tools change files or run commands there.
struct OpenWorkspaceRequest {
  std::string cwd;
  bool trusted = false;
  std::vector<std::string> grants;  // the engine sends none

  bool operator==(const OpenWorkspaceRequest&) const = default;
};
struct CloseWorkspaceRequest {
  std::string workspace_id;

  bool operator==(const CloseWorkspaceRequest&) const = default;
};
// Runs one tool action in an opened workspace; `args` (any JSON value, null included) goes to
// the tool unchanged.
struct ExecRequest {
  std::string workspace_id;
  std::string tool;
  json::Value args;

  bool operator==(const ExecRequest&) const = default;
};
struct ClaimSchedulersRequest {
  std::string config_id;
  std::string claimant;

  bool operator==(const ClaimSchedulersRequest&) const = default;
};
struct ReleaseSchedulersRequest {
  std::string config_id;
  std::string claimant;

  bool operator==(const ReleaseSchedulersRequest&) const = default;
};
// An HTTP header (name, value) the daemon adds to its approval polls.
using HeaderPair = std::pair<std::string, std::string>;
struct SubscribeHitlRequest {
  std::string machine_id;
  std::optional<HeaderPair> credential;

  bool operator==(const SubscribeHitlRequest&) const = default;
};
struct UnsubscribeHitlRequest {
  bool operator==(const UnsubscribeHitlRequest&) const = default;
};
struct EgressHttpRequest {
  llm::egress::EgressProvider provider = llm::egress::EgressProvider::Cloud;
  std::string http_method;
  std::string url;
  std::vector<HeaderPair> headers;  // sent in this order
  std::optional<std::string> body;
  bool stream = false;

  bool operator==(const EgressHttpRequest&) const = default;
};

using ReqBody =
    std::variant<AttachRequest, DetachRequest, HealthRequest, StatsRequest, LoadModelRequest, UnloadModelRequest,
                 InferRequest, EmbedRequest, ClassifyRequest, SummariseRequest, OpenWorkspaceRequest,
                 CloseWorkspaceRequest, ExecRequest, ClaimSchedulersRequest, ReleaseSchedulersRequest,
                 SubscribeHitlRequest, UnsubscribeHitlRequest, EgressHttpRequest>;

// The "method" of each `ReqBody` alternative, in the same order.
inline constexpr std::array<std::string_view, 18> kRequestMethods = {
    "attach",         "detach",          "health",           "stats",           "load_model",
    "unload_model",   "infer",           "embed",            "classify",        "summarise",
    "open_workspace", "close_workspace", "exec",             "claim_schedulers", "release_schedulers",
    "subscribe_hitl", "unsubscribe_hitl", "egress_http",
};
static_assert(std::variant_size_v<ReqBody> == kRequestMethods.size());

}  // namespace corvane::daemon
