/*
 * Builds the JSON-RPC messages the client sends and turns the JSON that servers answer into the
 * engine's records and texts. The functions keep no state and do no I/O: a transport wraps params
 * into a request, takes the result out of the reply and hands it to a decoder. Listings are
 * strict, so one malformed entry fails the whole list, while prompt and resource texts are
 * gathered leniently and skip what has no text. The handshake and stateless helpers cover two ways
 * of telling a server the protocol version and the client's identity.
 */
#include "mcp/mcp_wire.h"
#include "core/json.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace corvane::mcp {
namespace {

// Keeps the message of `error` but not its kind: what comes out is a serialization error, for
// example "{message} in struct McpPrompt".
EngineError in_record(const EngineError& error, std::string_view record) {
  return EngineError::serialization(fmt::format("{} in struct {}", error.message(), record));
}

// A string member that may be absent (reads as "") but not null or of another type.
Result<std::string> defaulted_string(const json::Value& object, std::string_view name, std::string_view record) {
  const json::Value* value = json::member(object, name);
  if (value == nullptr) return std::string();
  if (!value->is_string()) return fail(in_record(json::field_invalid_type(*value, "a string", name), record));
  return value->get<std::string>();
}

// Unlike `defaulted_string`, an absent member is a failure here, worded with the record it was
// missing from.
Result<std::string> required_string(const json::Value& object, std::string_view name, std::string_view record) {
  auto value = json::string_field(object, name);
  if (!value) return fail(in_record(value.error(), record));
  return value;
}

// Three answers: true, false, or none when the server did not say. A malformed `annotations` or a
// flag that is not a boolean also reads as none, so a bad annotation does not cost the server its
// listing.
std::optional<bool> annotation_flag(const json::Value& element, std::string_view name) {
  const json::Value* annotations = json::member(element, "annotations");
  if (annotations == nullptr || !annotations->is_object()) return std::nullopt;
  const json::Value* flag = json::member(*annotations, name);
  if (flag == nullptr || !flag->is_boolean()) return std::nullopt;
  return flag->get<bool>();
}

Result<RawToolSpec> decode_tool(const json::Value& element) {
  constexpr std::string_view kRecord = "RawToolSpec";
  RawToolSpec tool;
  auto name = required_string(element, "name", kRecord);
  if (!name) return fail(name.error());
  tool.name = std::move(*name);
  auto description = defaulted_string(element, "description", kRecord);
  if (!description) return fail(description.error());
  tool.description = std::move(*description);
  // The schema has to be present, but its type is not checked: whatever JSON stands there is
  // copied as it is.
  const json::Value* schema = json::member(element, "inputSchema");
  if (schema == nullptr) return fail(EngineError::serialization(json::missing_field_message("inputSchema") + " in struct RawToolSpec"));
  tool.input_schema = *schema;
  // Stricter than the two annotation flags below: a `riskHint` the field reader rejects fails this
  // tool, and with it the whole list.
  auto hint = json::optional_string_field(element, "riskHint");
  if (!hint) return fail(in_record(hint.error(), kRecord));
  tool.risk_hint = std::move(*hint);
  tool.read_only_hint = annotation_flag(element, "readOnlyHint");
  tool.destructive_hint = annotation_flag(element, "destructiveHint");
  return tool;
}

Result<McpPrompt> decode_prompt(const json::Value& element) {
  constexpr std::string_view kRecord = "McpPrompt";
  auto name = required_string(element, "name", kRecord);
  if (!name) return fail(name.error());
  auto description = defaulted_string(element, "description", kRecord);
  if (!description) return fail(description.error());
  return McpPrompt{std::move(*name), std::move(*description)};
}

Result<McpResource> decode_resource(const json::Value& element) {
  constexpr std::string_view kRecord = "McpResource";
  auto uri = required_string(element, "uri", kRecord);
  if (!uri) return fail(uri.error());
  auto name = defaulted_string(element, "name", kRecord);
  if (!name) return fail(name.error());
  return McpResource{std::move(*uri), std::move(*name)};
}

// Every element of R's `member` decoded, or the first failure: a list fails whole.
template <typename Record, typename Decode>
Result<std::vector<Record>> decode_list(const json::Value& result, std::string_view member, std::string_view record,
                                        Decode decode) {
  const json::Value* list = json::member(result, member);
  // A result without the member is an empty list and a success; a member that is there but is no
  // array, null included, is an error.
  if (list == nullptr) return std::vector<Record>{};
  const std::string expected = fmt::format("a sequence of struct {}", record);
  if (!list->is_array()) return fail(json::field_invalid_type(*list, expected, member));
  std::vector<Record> out;
  out.reserve(list->size());
  for (const auto& element : *list) {
    // Checked before `decode`, which looks members up by name and would otherwise blame a missing
    // field for an element of the wrong type.
    if (!element.is_object()) return fail(json::invalid_type(element, fmt::format("struct {}", record)));
    auto decoded = decode(element);
    if (!decoded) return fail(decoded.error());
    out.push_back(std::move(*decoded));
  }
  return out;
}

// Appends `piece`, after a line feed when something came before, whatever `piece` holds.
void append_joined(std::string& text, const std::string& piece) {
  // The test is on the text gathered so far, not on `piece`: "a", "", "b" gives "a\n\nb", while a
  // leading "" leaves no line feed in front of what follows.
  if (!text.empty()) text.push_back('\n');
  text.append(piece);
}

// Accepts a null `object` so that a caller can chain it after a lookup that may have found
// nothing. Null comes back for an absent member and for one that is not a string.
const json::Value* string_member(const json::Value* object, std::string_view name) {
  if (object == nullptr) return nullptr;
  const json::Value* value = json::member(*object, name);
  return value != nullptr && value->is_string() ? value : nullptr;
}

// How many bytes a base64 text decodes to.
std::size_t base64_bytes(std::string_view text) {
  while (!text.empty() && (text.back() == '=' || text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // Four base64 characters carry three bytes, and the division rounds down once the padding is
  // gone: "TWE=" leaves 3 characters, 9 / 4 = 2 bytes; "TQ==" leaves 2, 6 / 4 = 1. The size is
  // worked out without decoding the data.
  return text.size() * 3 / 4;
}

// 1234567 as "1,234,567".
std::string grouped(std::size_t number) {
  const std::string digits = std::to_string(number);
  std::string out;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    // A comma goes in where the digits still to come are a multiple of three: for 1234567 at index
    // 1 (6 left) and index 4 (3 left). `at > 0` keeps 123456 from starting with one.
    if (at > 0 && (digits.size() - at) % 3 == 0) out += ',';
    out += digits[at];
  }
  return out;
}

// The by-value sibling of the overload above: absent, not a string and empty all read as "", for
// callers that treat them alike.
std::string string_member(const json::Value& object, std::string_view name) {
  const json::Value* value = json::member(object, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The text standing for one content element's bytes; none for an element that carries none.
std::optional<std::string> binary_stand_in(const json::Value& element) {
  const std::string type = string_member(element, "type");
  if (type == "image" || type == "audio") {
    const json::Value* data = json::member(element, "data");
    // Without string data there is no size to state, so the element is left as the server sent it.
    if (data == nullptr || !data->is_string()) return std::nullopt;
    std::string mime = string_member(element, "mimeType");
    // The element's type stands in for a missing MIME type: an image with data "TWE=" and no
    // `mimeType` reads "[image, 2 bytes]".
    if (mime.empty()) mime = type;
    return fmt::format("[{}, {} bytes]", mime, grouped(base64_bytes(data->get_ref<const std::string&>())));
  }
  // A link is replaced whatever else it holds, so its other members do not reach the text.
  if (type == "resource_link") return fmt::format("[resource: {}]", string_member(element, "uri"));
  if (type == "resource") {
    const json::Value* resource = json::member(element, "resource");
    // The presence of `blob` decides, whatever its type. An embedded resource without one, such as
    // a text resource, stays in full.
    if (resource == nullptr || !resource->is_object() || json::member(*resource, "blob") == nullptr) return std::nullopt;
    return fmt::format("[resource: {}]", string_member(*resource, "uri"));
  }
  return std::nullopt;
}

}  // namespace

// Takes the result by value and rewrites it in place. Members beside `content` stay, and a result
// of another shape comes back unchanged. `McpTarget::call` runs this before it prints the result,
// which keeps base64 data out of the call's text.
json::Value describe_binary_content(json::Value result) {
  if (!result.is_object()) return result;
  auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return result;
  for (json::Value& element : *content) {
    // The whole element is replaced, its annotations included. `stand_in` owns its string, so
    // nothing it needs is lost when the element it was read from is overwritten.
    if (auto stand_in = binary_stand_in(element)) element = json::Value{{"type", "text"}, {"text", *stand_in}};
  }
  return result;
}

// The caller chooses `id` and must keep it to match the reply; `cancelled_notification` names the
// same id to call the request off.
json::Value mcp_request(std::uint64_t id, std::string_view method, json::Value params) {
  return json::Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// Having no `id` is what makes this a notification in JSON-RPC: the server sends no reply, so a
// caller must not wait for one.
json::Value mcp_notification(std::string_view method) { return json::Value{{"jsonrpc", "2.0"}, {"method", method}}; }

// The empty `capabilities` says that the client offers the server no optional features, in line
// with `answer_server_request`, which refuses what is not a ping.
json::Value initialize_params(std::string_view version) {
  return json::Value{{"protocolVersion", version},
                     {"capabilities", json::Value::object()},
                     {"clientInfo", json::Value{{"name", kMcpClientName}, {"version", kMcpClientVersion}}}};
}

Result<std::string> negotiated_version(const json::Value& initialize_result) {
  const json::Value* version = json::member(initialize_result, "protocolVersion");
  // A server that names no version, or null, is taken to speak `kMcpHandshakeVersion`. A version
  // that is named must match a known one exactly.
  if (version == nullptr || version->is_null()) return std::string(kMcpHandshakeVersion);
  const auto& known = kMcpHandshakeVersions;
  if (version->is_string() &&
      std::find(std::begin(known), std::end(known), version->get<std::string>()) != std::end(known)) {
    return version->get<std::string>();
  }
  // The known versions are joined in two parts, so that A, B and C read "A, B and C". The server's
  // choice is printed as compact JSON because it may be something other than a string.
  return fail(EngineError::ai(
      fmt::format("the server chose protocol version {}, which this client does not speak (it speaks {} and {})",
                  json::to_compact(*version), fmt::join(std::begin(known), std::end(known) - 1, ", "),
                  known[std::size(known) - 1])));
}

// Looks at the values of the top-level members and ignores their names: the version counts as
// named when it is a member's value or an element of a member's array. Objects nested deeper are
// not searched.
bool names_stateless_revision(const json::Value& discover_result) {
  if (!discover_result.is_object()) return false;
  const json::Value version = std::string(kMcpStatelessVersion);
  return std::any_of(discover_result.begin(), discover_result.end(), [&](const json::Value& member) {
    return member == version || (member.is_array() && std::find(member.begin(), member.end(), version) != member.end());
  });
}

// Puts into a request's own params what `initialize_params` says in the handshake. Params that are
// no object, such as null, are dropped for an empty one, and a `_meta` already there is replaced
// whole, not merged.
json::Value with_stateless_meta(json::Value params) {
  if (!params.is_object()) params = json::Value::object();
  params["_meta"] = json::Value{{"protocolVersion", kMcpStatelessVersion},
                                {"clientInfo", json::Value{{"name", kMcpClientName}, {"version", kMcpClientVersion}}},
                                {"capabilities", json::Value::object()}};
  return params;
}

json::Value named_call_params(std::string_view name, const json::Value& arguments) {
  return json::Value{{"name", name}, {"arguments", arguments}};
}

json::Value resource_read_params(std::string_view uri) { return json::Value{{"uri", uri}}; }

// The id of the request being cancelled goes inside `params` as `requestId`. At the top level it
// would turn this message into a request of its own.
json::Value cancelled_notification(std::uint64_t id, std::string_view reason) {
  json::Value notification = mcp_notification(kMethodCancelled);
  notification["params"] = json::Value{{"requestId", id}, {"reason", std::string(reason)}};
  return notification;
}

// The ranges are spelled out so that the check depends on no locale and refuses every byte outside
// ASCII. A name of exactly `kMaxToolNameChars` passes. A colon does not, so a name already
// qualified as "server::tool" is refused.
bool is_valid_tool_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxToolNameChars) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

std::optional<json::Value> answer_server_request(const json::Value& message) {
  if (!message.is_object()) return std::nullopt;
  const json::Value* method = json::member(message, "method");
  const json::Value* id = json::member(message, "id");
  // None means that there is nothing to send back: without a method the message is a reply, and
  // without an id it is a notification.
  if (method == nullptr || id == nullptr || id->is_null()) return std::nullopt;
  // The id is echoed with the type it came in, number or string, so the server can match it. A
  // ping with id 7 is answered with id 7 and an empty result object.
  json::Value answer{{"jsonrpc", "2.0"}, {"id", *id}};
  if (method->is_string() && method->get<std::string>() == kMethodPing) {
    answer["result"] = json::Value::object();
  } else {
    // Anything else, a method that is not a string included, gets an error reply, so the server is
    // not left waiting for an answer.
    answer["error"] = json::Value{{"code", kMethodNotFoundCode}, {"message", "Method not found"}};
  }
  return answer;
}

// Builds the error only; the transport counts the requests and passes the `bound` it applied.
EngineError too_many_server_requests(std::string_view transport, std::string_view method, std::size_t bound) {
  return EngineError::ai(
      fmt::format("mcp {} {}: the server sent more than {} requests inside one call", transport, method, bound));
}

// An `error` member is not looked at here, so a caller has to check for one first: an error reply
// would otherwise read as a null result.
json::Value reply_result(const json::Value& reply) {
  const json::Value* result = json::member(reply, "result");
  return result != nullptr ? *result : json::Value();
}

Result<std::vector<RawToolSpec>> decode_tool_list(const json::Value& result) {
  return decode_list<RawToolSpec>(result, "tools", "RawToolSpec", decode_tool);
}

Result<std::vector<McpPrompt>> decode_prompt_list(const json::Value& result) {
  return decode_list<McpPrompt>(result, "prompts", "McpPrompt", decode_prompt);
}

Result<std::vector<McpResource>> decode_resource_list(const json::Value& result) {
  return decode_list<McpResource>(result, "resources", "McpResource", decode_resource);
}

mcp::McpCallResult unpack_tool_call(json::Value result) {
  const json::Value* flag = json::member(result, "isError");
  // Read before `result` is moved from, since `flag` points into it. An absent `isError`, or one
  // that is not a boolean, counts as no error.
  const bool is_error = flag != nullptr && flag->is_boolean() && flag->get<bool>();
  return {std::move(result), is_error};
}

// Has no way to fail: a result without a `messages` array gives "". A message whose content has no
// string `text`, an image for instance, is skipped and leaves no blank line.
std::string join_prompt_messages(const json::Value& result) {
  std::string text;
  const json::Value* messages = json::member(result, "messages");
  if (messages == nullptr || !messages->is_array()) return text;
  for (const auto& message : *messages) {
    const json::Value* content = json::member(message, "content");
    if (const json::Value* piece = string_member(content, "text")) append_joined(text, piece->get_ref<const std::string&>());
  }
  return text;
}

std::string join_resource_contents(const json::Value& result) {
  std::string text;
  const json::Value* contents = json::member(result, "contents");
  if (contents == nullptr || !contents->is_array()) return text;
  for (const auto& content : *contents) {
    // `text` sits directly on the element here, without the `content` level that prompt messages
    // have. An entry that carries only a `blob` adds nothing, so a purely binary resource reads as
    // "".
    if (const json::Value* piece = string_member(&content, "text")) append_joined(text, piece->get_ref<const std::string&>());
  }
  return text;
}

}  // namespace corvane::mcp
