#include "support/build_paths.h"

#include <fstream>
#include <sstream>

// The paths come from the build as definitions on this file alone.
namespace corvane::testing {
namespace {

// The reason a bootstrap marker holds, trimmed; `fallback` for an empty one; none without one.
std::optional<std::string> marker_reason(const std::filesystem::path& marker_path, const char* fallback) {
  std::ifstream marker(marker_path);
  if (!marker) return std::nullopt;
  std::ostringstream reason;
  reason << marker.rdbuf();
  std::string text = reason.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace

std::filesystem::path fixture_dir() { return CORVANE_TEST_FIXTURE_DIR; }

std::filesystem::path test_build_dir() { return CORVANE_TEST_BUILD_DIR; }

std::filesystem::path corvane_binary() { return CORVANE_BINARY; }

std::filesystem::path tiny_gguf() { return CORVANE_TINY_GGUF; }

std::filesystem::path tiny_onnx() { return CORVANE_TINY_ONNX; }

std::filesystem::path steered_gguf() { return CORVANE_STEERED_GGUF; }

std::filesystem::path node_executable() { return std::filesystem::path(CORVANE_NODE_DIR) / "bin" / "node"; }

std::optional<std::string> node_unavailable_reason() {
  return marker_reason(std::filesystem::path(CORVANE_NODE_DIR) / "unavailable", "Node.js is not available");
}

std::filesystem::path mcp_stdio_peer() { return CORVANE_MCP_STDIO_PEER; }

std::filesystem::path mcp_conformance_client() { return CORVANE_MCP_CONFORMANCE_CLIENT; }

std::filesystem::path mcp_peers_dir() { return CORVANE_MCP_PEERS_DIR; }

std::optional<std::string> mcp_peers_unavailable_reason() {
  return marker_reason(mcp_peers_dir() / "unavailable", "the MCP test peers are not installed");
}

}  // namespace corvane::testing
