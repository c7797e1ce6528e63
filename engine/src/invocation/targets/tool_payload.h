#pragma once
// The payload of a tool invocation (MCP, cell and connector targets): the tool's name, its
// arguments and, for cells, whether the caller may run a write cell. One reader for all three
// records, which differ only in their name and whether they carry "writeOk". Pure.

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace corvane::invocation::targets {

struct ToolPayload {
  std::string tool;
  json::Value args;       // null when absent
  bool write_ok = false;  // cells only
};

// Which record a payload is read as.
struct ToolPayloadShape {
  std::string_view record;  // "McpPayload", "CellPayload", "ConnectorPayload"
  bool has_write_ok = false;
};

inline constexpr ToolPayloadShape kMcpPayload{"McpPayload", false};
inline constexpr ToolPayloadShape kCellPayload{"CellPayload", true};
inline constexpr ToolPayloadShape kConnectorPayload{"ConnectorPayload", false};

// An object {"tool", "args"?, "writeOk"?} (other keys ignored) or an array of the same values
// in that order, trailing optional ones left off. Serialization errors in the reader's words:
// "missing field `tool`", "invalid type: integer `5`, expected a string for field `tool`",
// "invalid length 0, expected struct McpPayload with 2 elements", "invalid length 3, expected
// fewer elements in array", "invalid type: string \"x\", expected struct McpPayload".
Result<ToolPayload> decode_tool_payload(const json::Value& payload, ToolPayloadShape shape);

}  // namespace corvane::invocation::targets
