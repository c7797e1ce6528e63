#pragma once
// A scripted MCP host for tests: a tool catalogue the test sets per server, answers scripted
// per qualified tool name (a result object with its "isError" flag, or a dispatch error such
// as a transport failure), and a record of every name the client was handed. The client's
// name resolution follows the host contract: a qualified name exactly, a bare name only when
// one server alone serves it. Safe from any thread.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mcp/mcp_host.h"

namespace corvane::testing {

mcp::McpToolEntry mcp_tool(std::string server, std::string name, std::string description = "",
                                           json::Value schema = json::Value());

class FakeMcpHost final : public mcp::McpHost {
 public:
  // Replaces `server`'s tools in the catalogue (an empty list keeps the server known).
  void set_tools(const std::string& server, std::vector<mcp::McpToolEntry> tools);
  void set_result(const std::string& qualified_name, json::Value result, bool is_error = false);
  void set_failure(const std::string& qualified_name, invocation::targets::ToolDispatchError error);
  // The error a re-inventory of `server` fails with, instead of succeeding.
  void set_reinventory_failure(const std::string& server, EngineError error);

  // The names the client was handed, in call order.
  std::vector<std::string> called_names() const;
  std::vector<json::Value> called_args() const;
  std::vector<std::string> reinventoried() const;

  std::size_t count_catalogue_tools() const override;
  std::vector<mcp::McpToolEntry> list_catalogue_tools() const override;
  std::optional<mcp::McpToolEntry> get_catalogue_tool(std::string_view qualified_name) const override;
  std::vector<mcp::McpToolEntry> find_catalogue_tools_by_name(std::string_view name) const override;
  std::vector<mcp::McpToolEntry> list_catalogue_tools_of_server(std::string_view server) const override;
  tl::expected<mcp::McpCallResult, invocation::targets::ToolDispatchError> mcp_client_call_tool(
      std::string_view tool, const json::Value& args, std::string_view thread_id, std::stop_token stop) const override;
  Result<void> reinventory_server(std::string_view server, std::stop_token stop) const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<mcp::McpToolEntry>, std::less<>> servers_;
  std::map<std::string, mcp::McpCallResult, std::less<>> results_;
  std::map<std::string, invocation::targets::ToolDispatchError, std::less<>> failures_;
  std::map<std::string, EngineError, std::less<>> reinventory_failures_;
  mutable std::vector<std::string> called_names_;
  mutable std::vector<json::Value> called_args_;
  mutable std::vector<std::string> reinventoried_;
};

}  // namespace corvane::testing
