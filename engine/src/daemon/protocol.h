#pragma once
// The envelopes and bodies of the local model daemon protocol, as the engine writes requests
// and reads responses. A `Request` {id, body} goes to the daemon, a `Response` {id, body}
// comes back; bodies are internally tagged JSON objects ("method" in a request, "kind" in a
// response) written compactly, tag first, every field in declared order.
//
// The engine side reads in full the responses its callers act on (attached, infer_chunk,
// infer_done, workspace_opened, exec_result, egress_chunk, egress_done, classified, error);
// every other known response kind is read as `OtherReply`, kept for the "unexpected: {}" texts. Plain values; the functions are pure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace corvane::daemon {

// The largest payload of one frame; a larger one is refused by writers and readers alike.
inline constexpr std::size_t kMaxDaemonFrame = 67'108'864;
// The version this engine announces when it attaches.
inline constexpr std::string_view kCliVersion = "0.0.1";

struct ResourceCaps {
  std::uint8_t cpu_pct = 10;
  std::uint8_t gpu_pct = 10;
  std::uint8_t memory_pct = 10;

  bool operator==(const ResourceCaps&) const = default;
};

// Which model an inference runs: a role the daemon maps through its role table, or a model
// identifier passed on unchanged. Written {"by": "role", "role": …} or {"by": "hash", "hash": …}.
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

// Request bodies.
struct AttachRequest {
  std::string cli_version{kCliVersion};
  ResourceCaps caps;
  std::vector<std::string> workspace_dirs;
  std::vector<std::string> endpoint_hosts;  // "host:port"

  bool operator==(const AttachRequest&) const = default;
};

struct InferRequest {
  ModelSpec spec;
  std::optional<std::string> system;
  std::vector<WireMessage> messages;
  std::optional<std::string> grammar;  // GBNF
  bool format_json = false;

  bool operator==(const InferRequest&) const = default;
};

struct EgressHttpRequest {
  std::string provider;  // "cloud", "relay" or "ollama"
  std::string http_method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  bool stream = false;

  bool operator==(const EgressHttpRequest&) const = default;
};

// Registers a working directory with the daemon; `trusted` is the engine's trust-store answer
// for it, which decides whether the daemon lets tools change files or run commands there.
struct OpenWorkspaceRequest {
  std::string cwd;
  bool trusted = false;
  std::vector<std::string> grants;  // the engine sends none

  bool operator==(const OpenWorkspaceRequest&) const = default;
};

// Runs one tool action in an opened workspace; `args` goes to the tool unchanged.
struct ExecRequest {
  std::string workspace_id;
  std::string tool;
  json::Value args;

  bool operator==(const ExecRequest&) const = default;
};

// A request without fields: "detach", "health", "stats" or "unsubscribe_hitl".
struct BareRequest {
  std::string method;

  bool operator==(const BareRequest&) const = default;
};

// "classify": the text to classify (a conversation transcript ending with the latest request).
struct ClassifyRequest {
  std::string digest;

  bool operator==(const ClassifyRequest&) const = default;
};

using ReqBody = std::variant<AttachRequest, InferRequest, OpenWorkspaceRequest, ExecRequest, EgressHttpRequest,
                             BareRequest, ClassifyRequest>;

struct Request {
  std::uint64_t id = 0;
  ReqBody body;
};

// Response bodies.
struct AttachedReply {
  std::string daemon_version;
  bool should_update = false;

  bool operator==(const AttachedReply&) const = default;
};
struct InferChunkReply {
  std::string text;

  bool operator==(const InferChunkReply&) const = default;
};
struct InferDoneReply {
  bool operator==(const InferDoneReply&) const = default;
};
struct WorkspaceOpenedReply {
  std::string workspace_id;

  bool operator==(const WorkspaceOpenedReply&) const = default;
};
struct ExecResultReply {
  std::string output;

  bool operator==(const ExecResultReply&) const = default;
};
struct EgressChunkReply {
  std::string bytes;

  bool operator==(const EgressChunkReply&) const = default;
};
struct EgressDoneReply {
  std::uint16_t status = 0;
  std::optional<std::string> body;  // none when the body went out in chunks

  bool operator==(const EgressDoneReply&) const = default;
};
struct ErrorReply {
  std::string message;

  bool operator==(const ErrorReply&) const = default;
};
// "classified": an operation-mode name and the daemon's confidence in it (0..1, not checked).
struct ClassifiedReply {
  std::string category;
  float confidence = 0.0f;

  bool operator==(const ClassifiedReply&) const = default;
};
// A known response kind that the engine's callers never act on field by field.
struct OtherReply {
  std::string kind;       // the wire name, such as "health"
  std::string rendering;  // its debug form

  bool operator==(const OtherReply&) const = default;
};

using RespBody = std::variant<AttachedReply, InferChunkReply, InferDoneReply, WorkspaceOpenedReply, ExecResultReply,
                              EgressChunkReply, EgressDoneReply, ErrorReply, OtherReply, ClassifiedReply>;

struct Response {
  std::uint64_t id = 0;
  RespBody body;
};

// The compact JSON payload of `request`.
std::string encode_request(const Request& request);

// Reads one response payload: one JSON value, then only white space. Serialization errors
// carry the fault: "missing field `id`", "duplicate field `kind` at …", "unknown variant `x`,
// expected one of `attached`, …", "invalid type: …".
Result<Response> decode_response(std::string_view payload);

// The debug form used in messages: the variant name, then " { field: value, … }" for a
// variant with fields (strings quoted, bytes as a list, absent values None, present Some(…)).
std::string render_response(const RespBody& body);

}  // namespace corvane::daemon
