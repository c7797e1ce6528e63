#pragma once
// `McpInspector`: the feed on which MCP tool calls are published for inspection tools, a
// lossy broadcast of the last 2048 call records (a subscriber that falls behind learns how
// many it missed). Created once at boot, shared with the MCP client; safe from any thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "runtime/broadcast.h"

namespace corvane::mcp {

inline constexpr std::size_t kMcpInspectorCapacity = 2048;

// One tool call as the inspector records it; `status` and `response` are set when it ends.
struct McpCallRecord {
  std::string id;
  std::string thread_id;
  std::string server;
  std::string tool;
  std::string method = "tools/call";
  json::Value params;
  std::optional<std::string> status;
  std::optional<std::string> response;
};

class McpInspector {
 public:
  McpInspector() : feed_(kMcpInspectorCapacity) {}

  void publish(McpCallRecord record) { feed_.send(std::move(record)); }
  runtime::Broadcast<McpCallRecord>::Receiver subscribe() { return feed_.subscribe(); }

 private:
  runtime::Broadcast<McpCallRecord> feed_;
};

std::shared_ptr<McpInspector> new_mcp_inspector();

}  // namespace corvane::mcp
