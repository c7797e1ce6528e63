// `corvane_mcp_conformance_client`: the MCP client under the MCP conformance suite's scenarios.
// The suite runs it with the URL of its server as the last argument and names the scenario in
// `MCP_CONFORMANCE_SCENARIO`. With the default entry (no era named, so the client finds the
// era itself) it lists the server's tools and, but for "initialize", calls "add_numbers", all
// through the engine's own HTTP transport, and exits 0 when each step succeeds.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mcp/mcp_transport.h"

int main(int argc, char** argv) {
  using namespace corvane;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SERVER_URL\n", argv[0]);
    return 2;
  }
  mcp::McpServerConfig config;
  const char* scenario = std::getenv("MCP_CONFORMANCE_SCENARIO");
  const bool handshake_only = scenario != nullptr && std::string(scenario) == "initialize";
  config.kind.variant = mcp::McpServerKind::Http{argv[argc - 1], std::nullopt, mcp::McpEra::Auto};
  config.id = config.label = "conformance";
  auto transport = mcp::make_mcp_transport(config);
  if (!transport) {
    std::fprintf(stderr, "%s\n", transport.error().display().c_str());
    return 1;
  }
  auto tools = (*transport)->list_tools();
  if (!tools) {
    std::fprintf(stderr, "%s\n", tools.error().display().c_str());
    return 1;
  }
  if (handshake_only) return 0;
  auto sum = (*transport)->call_tool("add_numbers", json::Value{{"a", 2}, {"b", 3}});
  if (!sum) {
    std::fprintf(stderr, "%s\n", sum.error().display().c_str());
    return 1;
  }
  std::printf("%s\n", json::to_compact(sum->result).c_str());
  return sum->is_error ? 1 : 0;
}
