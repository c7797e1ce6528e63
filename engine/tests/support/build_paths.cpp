#include "support/build_paths.h"

#include <fstream>

// The paths come from the build as definitions on this file alone.
namespace corvane::testing {

std::filesystem::path fixture_dir() { return CORVANE_TEST_FIXTURE_DIR; }

std::filesystem::path test_build_dir() { return CORVANE_TEST_BUILD_DIR; }

std::filesystem::path corvane_binary() { return CORVANE_BINARY; }

std::filesystem::path tiny_gguf() { return CORVANE_TINY_GGUF; }

std::filesystem::path tiny_onnx() { return CORVANE_TINY_ONNX; }

std::filesystem::path steered_gguf() { return CORVANE_STEERED_GGUF; }

std::filesystem::path mcp_stdio_peer() { return CORVANE_MCP_STDIO_PEER; }

std::filesystem::path mcp_conformance_client() { return CORVANE_MCP_CONFORMANCE_CLIENT; }

std::filesystem::path mcp_peers_dir() { return CORVANE_MCP_PEERS_DIR; }

std::optional<std::string> mcp_peers_unavailable_reason() {
  std::ifstream marker(mcp_peers_dir() / "unavailable");
  if (!marker) return std::nullopt;
  std::string reason;
  std::getline(marker, reason);
  return reason.empty() ? std::string("the MCP test peers are not installed") : reason;
}

}  // namespace corvane::testing
