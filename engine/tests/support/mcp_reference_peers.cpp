#include "support/mcp_reference_peers.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/build_paths.h"

namespace corvane::testing {
namespace {

std::filesystem::path peer_script(const char* package) {
  return mcp_node_modules() / "@modelcontextprotocol" / package / "dist" / "index.js";
}

}  // namespace

std::optional<std::string> mcp_interop_skip_reason() {
  if (auto reason = node_unavailable_reason()) return reason;
  return mcp_peers_unavailable_reason();
}

std::filesystem::path mcp_node_modules() { return mcp_peers_dir() / "node_modules"; }

std::vector<std::string> mcp_server_everything_command() {
  return {node_executable().string(), peer_script("server-everything").string(), "stdio"};
}

std::vector<std::string> mcp_server_filesystem_command(const std::filesystem::path& allowed_dir) {
  return {node_executable().string(), peer_script("server-filesystem").string(), allowed_dir.string()};
}

McpStatelessHttpPeer::McpStatelessHttpPeer(Mode mode) {
  platform::ProcessSpec spec;
  spec.argv = {node_executable().string(), (fixture_dir().parent_path() / "mcp_peers" / "stateless_http_peer.mjs").string(),
               mcp_node_modules().string(), mode == Mode::Json ? "json" : "sse"};
  spec.environment = platform::current_environment();
  auto started = platform::ChildProcess::spawn(spec);
  if (!started) throw std::runtime_error(started.error().display());
  process_.emplace(std::move(*started));
  process_->close_stdin();
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (output.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd watched{process_->stdout_fd(), POLLIN, 0};
    if (::poll(&watched, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(process_->stdout_fd(), buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  if (output.rfind("listening ", 0) != 0 || output.find('\n') == std::string::npos) {
    throw std::runtime_error("the stateless MCP peer did not start: " + output);
  }
  url_ = "http://127.0.0.1:" + output.substr(10, output.find('\n') - 10) + "/mcp";
}

McpStatelessHttpPeer::~McpStatelessHttpPeer() = default;  // the child's group is killed and reaped

}  // namespace corvane::testing
