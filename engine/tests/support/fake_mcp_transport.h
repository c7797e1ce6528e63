#pragma once
// A scripted MCP transport for tests of the registry and the call path: a "tools/list" result
// (or a listing failure), per-tool call results with their "isError" flag (or a transport
// failure), a delay before every answer (a stop cuts it short: "fake mcp {method}: cancelled"), and a record of every call. A tool without a scripted
// answer echoes {"content": [{"type": "text", "text": "{tool}"}]}. Safe from any thread.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mcp/mcp_transport.h"

namespace corvane::testing {

// One "tools/list" tool record: {"name", "inputSchema": {"type": "object"}} plus `extra`'s members.
json::Value mcp_tool_record(std::string name, json::Value extra = json::Value::object());
// A "tools/list" result of plain records of `names`.
json::Value mcp_tool_listing(const std::vector<std::string>& names);

class FakeMcpTransport final : public mcp::McpTransport {
 public:
  explicit FakeMcpTransport(json::Value listing = mcp_tool_listing({}));

  void set_listing(json::Value listing);
  void fail_listing(EngineError error);
  void set_result(const std::string& tool, json::Value result, bool is_error = false);
  void fail_call(const std::string& tool, EngineError error);
  void set_delay(std::chrono::milliseconds delay);

  int listings() const;
  // The names and arguments of "tools/call", in call order.
  std::vector<std::pair<std::string, json::Value>> calls() const;

  bool is_http() const override { return false; }
  Result<json::Value> rpc(std::string_view method, json::Value params, std::stop_token stop) override;

 private:
  mutable std::mutex mutex_;
  Result<json::Value> listing_;
  std::map<std::string, Result<json::Value>, std::less<>> answers_;
  std::chrono::milliseconds delay_{0};
  int listings_ = 0;
  std::vector<std::pair<std::string, json::Value>> calls_;
};

}  // namespace corvane::testing
