#pragma once
// The subset of the Model Context Protocol the engine speaks as a client: the JSON-RPC
// messages it sends (requests, the one notification), the handshake constants, and how the
// result of each method is unpacked into what the transports return: the three list records,
// a tool call's result with its error flag, and the texts of a prompt or a resource.
//
// Messages are built as `json::Value`, whose objects keep their members in byte order, so a
// request is written "id", "jsonrpc", "method", "params". Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "mcp/mcp_host.h"

namespace corvane::mcp {

// The revisions with a handshake the client speaks, oldest first. Both transports ask for the
// newest; a server may pick any of these, and no other.
inline constexpr std::string_view kMcpHandshakeVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                             "2025-11-25"};
inline constexpr std::string_view kMcpHandshakeVersion = "2025-11-25";
// The revision without a handshake: every request carries the client's `_meta` instead.
inline constexpr std::string_view kMcpStatelessVersion = "2026-07-28";
inline constexpr std::string_view kMcpClientName = "corvane";
inline constexpr std::string_view kMcpClientVersion = "0.0.1";

inline constexpr std::string_view kMethodInitialize = "initialize";
inline constexpr std::string_view kMethodInitialized = "notifications/initialized";
inline constexpr std::string_view kMethodToolsList = "tools/list";
inline constexpr std::string_view kMethodToolsCall = "tools/call";
inline constexpr std::string_view kMethodPromptsList = "prompts/list";
inline constexpr std::string_view kMethodPromptsGet = "prompts/get";
inline constexpr std::string_view kMethodResourcesList = "resources/list";
inline constexpr std::string_view kMethodResourcesRead = "resources/read";
inline constexpr std::string_view kMethodCancelled = "notifications/cancelled";
inline constexpr std::string_view kMethodPing = "ping";
// What a server of the stateless revision answers and one of the handshake era refuses: the
// client's probe of the era.
inline constexpr std::string_view kMethodDiscover = "server/discover";
// The JSON-RPC error of a method the peer does not offer.
inline constexpr int kMethodNotFoundCode = -32601;

// {"id", "jsonrpc": "2.0", "method", "params"}; `params` is always an object.
json::Value mcp_request(std::uint64_t id, std::string_view method, json::Value params);
// {"jsonrpc": "2.0", "method"}: no id, no params.
json::Value mcp_notification(std::string_view method);
// The "initialize" parameters: the protocol version, no capabilities, client "corvane" 0.0.1.
json::Value initialize_params(std::string_view version = kMcpHandshakeVersion);
// The version a server picked in its "initialize" result: its "protocolVersion", or the one
// asked for when it names none. A version outside `kMcpHandshakeVersions` fails (Ai): "the
// server chose protocol version {quoted}, which this client does not speak (it speaks
// 2024-11-05, 2025-03-26, 2025-06-18 and 2025-11-25)".
Result<std::string> negotiated_version(const json::Value& initialize_result);
// Whether a "server/discover" result is a stateless server's: an object naming
// `kMcpStatelessVersion` in one of its members (a version, or a list of them). A server of the
// handshake era that answers any method with an empty result does not.
bool names_stateless_revision(const json::Value& discover_result);
// `params` of a request in the stateless revision: with "_meta" naming the protocol version,
// the client and its (empty) capabilities, as "initialize" would have.
json::Value with_stateless_meta(json::Value params);
// {"name", "arguments"} of "tools/call" and "prompts/get"; the arguments go unchanged.
json::Value named_call_params(std::string_view name, const json::Value& arguments);
// {"uri"} of "resources/read".
json::Value resource_read_params(std::string_view uri);
// "notifications/cancelled" for the request `id`, with `reason`: the client stopped waiting.
json::Value cancelled_notification(std::uint64_t id, std::string_view reason);

// The protocol's rule for a tool name: 1 to 128 ASCII letters, digits, "_", "-" and ".".
// Anything else (line feeds, blanks, "::", a name of pages) could change the prompt the name
// is shown in, or the routing of calls.
inline constexpr std::size_t kMaxToolNameChars = 128;
bool is_valid_tool_name(std::string_view name);

// The client's answer to a message a server sent it: for a request (it has "method" and
// "id") an empty result when it is "ping", else the error -32601 "Method not found" (the
// client offers no sampling, roots or elicitation); none for a notification or a reply.
std::optional<json::Value> answer_server_request(const json::Value& message);

// How many requests a server may send inside one call before the call ends, whatever the
// transport: a server that keeps asking would otherwise hold the call to its time limit.
inline constexpr std::size_t kMaxServerRequestsPerCall = 100;
// Ai "mcp {transport} {method}: the server sent more than {bound} requests inside one call".
EngineError too_many_server_requests(std::string_view transport, std::string_view method, std::size_t bound);

// A reply's "result" member; null for a reply that is not an object or has none.
json::Value reply_result(const json::Value& reply);

// One tool of a "tools/list" result. A missing "description" reads as "" (MCP makes it
// optional); "inputSchema" is required but may be null. The two standard hints of
// "annotations" are kept only when they are booleans: missing or malformed annotations read
// as no hint and never fail the list.
struct RawToolSpec {
  std::string name;
  std::string description;
  json::Value input_schema;
  std::optional<std::string> risk_hint;  // "riskHint": absent or null reads as none
  std::optional<bool> read_only_hint;    // "annotations"."readOnlyHint"
  std::optional<bool> destructive_hint;  // "annotations"."destructiveHint"

  bool operator==(const RawToolSpec&) const = default;
};

// One prompt of a "prompts/list" result; an absent "description" reads as "", a null fails.
struct McpPrompt {
  std::string name;
  std::string description;

  bool operator==(const McpPrompt&) const = default;
};

// One resource of a "resources/list" result; an absent "name" reads as "", a null fails.
struct McpResource {
  std::string uri;
  std::string name;

  bool operator==(const McpResource&) const = default;
};

// The list member ("tools", "prompts", "resources") of result R: absent or a non-object R
// gives an empty list; anything that is not an array of well-formed records fails the whole
// list with a Serialization error naming the field and the record ("struct RawToolSpec").
// Only this reply counts: "nextCursor" is ignored and no further page is asked for.
Result<std::vector<RawToolSpec>> decode_tool_list(const json::Value& result);
Result<std::vector<McpPrompt>> decode_prompt_list(const json::Value& result);
Result<std::vector<McpResource>> decode_resource_list(const json::Value& result);

// A "tools/call" result unchanged; the flag is set only by "isError": true (the boolean).
mcp::McpCallResult unpack_tool_call(json::Value result);

// A "tools/call" result as the model is shown it: every element of "content" that carries
// bytes becomes a text element saying what they were instead ("[image/png, 1,234 bytes]" for an
// image or audio element, "[resource: {uri}]" for a resource link or an embedded resource
// given as a blob); text elements, embedded text resources and everything else stay.
json::Value describe_binary_content(json::Value result);

// The texts of "messages[].content.text" ("prompts/get") or "contents[].text"
// ("resources/read"), joined by line feeds; elements of another shape (images, blobs) are
// skipped. Never fails.
std::string join_prompt_messages(const json::Value& result);
std::string join_resource_contents(const json::Value& result);

}  // namespace corvane::mcp
