/*
 * Decodes a tool payload from JSON into a ToolPayload. decode_tool_payload picks the reader by
 * JSON type: objects are read by key, arrays by position, and other types are refused. Both
 * readers share the checks for the tool name and the write flag, and the shape tells them whether
 * that flag exists and which record name errors carry. The first problem found ends the read with
 * a serialization error.
 */
#include "invocation/targets/tool_payload.h"
#include "core/json.h"

#include <fmt/format.h>

namespace corvane::invocation::targets {
namespace {

// Also the longest array accepted: tool and args, plus the write flag for records that have one.
std::size_t field_count(ToolPayloadShape shape) { return shape.has_write_ok ? 3 : 2; }

std::string struct_name(ToolPayloadShape shape) { return fmt::format("struct {}", shape.record); }

// The suffix lets both readers share this check: the object reader names the field in it, the
// array reader passes an empty one.
Result<std::string> read_tool(const json::Value& value, std::string_view suffix) {
  if (!value.is_string()) {
    return fail(EngineError::serialization(fmt::format("{}{}", json::invalid_type(value, "a string").message(), suffix)));
  }
  return value.get<std::string>();
}

Result<bool> read_write_ok(const json::Value& value, std::string_view suffix) {
  if (!value.is_boolean()) {
    return fail(EngineError::serialization(fmt::format("{}{}", json::invalid_type(value, "a boolean").message(), suffix)));
  }
  return value.get<bool>();
}

Result<ToolPayload> from_array(const json::Value& payload, ToolPayloadShape shape) {
  const std::size_t fields = field_count(shape);
  if (payload.empty()) {
    return fail(EngineError::serialization(
        fmt::format("invalid length 0, expected {} with {} elements", struct_name(shape), fields)));
  }
  // Too many elements is an error, not ignored: ["t", {}, true] passes for a cell but fails for an
  // MCP payload, whose limit is 2. This also means element 2 is reached below only when the shape
  // has a write flag.
  if (payload.size() > fields) {
    return fail(EngineError::serialization(
        fmt::format("invalid length {}, expected fewer elements in array", payload.size())));
  }
  ToolPayload out;
  auto tool = read_tool(payload[0], "");
  if (!tool) return fail(tool.error());
  out.tool = std::move(*tool);
  if (payload.size() > 1) out.args = payload[1];
  if (payload.size() > 2) {
    auto write_ok = read_write_ok(payload[2], "");
    if (!write_ok) return fail(write_ok.error());
    out.write_ok = *write_ok;
  }
  return out;
}

Result<ToolPayload> from_object(const json::Value& payload, ToolPayloadShape shape) {
  ToolPayload out;
  auto tool = payload.find("tool");
  if (tool == payload.end()) return fail(json::missing_field("tool"));
  auto name = read_tool(*tool, " for field `tool`");
  if (!name) return fail(name.error());
  out.tool = std::move(*name);
  // An absent "args" leaves the default null, so it cannot be told apart from an explicit null.
  if (auto args = payload.find("args"); args != payload.end()) out.args = *args;
  // For a record without the flag, "writeOk" is ignored like any other extra key, even when it is
  // not a boolean. Where the flag exists, an explicit null is an error; only leaving the key out
  // gives false.
  if (shape.has_write_ok) {
    if (auto write_ok = payload.find("writeOk"); write_ok != payload.end()) {
      auto flag = read_write_ok(*write_ok, " for field `writeOk`");
      if (!flag) return fail(flag.error());
      out.write_ok = *flag;
    }
  }
  return out;
}

}  // namespace

Result<ToolPayload> decode_tool_payload(const json::Value& payload, ToolPayloadShape shape) {
  if (payload.is_object()) return from_object(payload, shape);
  if (payload.is_array()) return from_array(payload, shape);
  return fail(json::invalid_type(payload, struct_name(shape)));
}

}  // namespace corvane::invocation::targets
