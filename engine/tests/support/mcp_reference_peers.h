#pragma once
// The reference MCP servers the interop tests run: server-everything and server-filesystem
// over stdio, and the stateless HTTP server built on the MCP SDK
// (mcp_peers/stateless_http_peer.mjs), all under the Node.js the bootstrap installs.
//
// Use from the test thread. `McpNodeHttpPeer` kills its node process when dropped.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace corvane::testing {

// Why the interop tests cannot run (Node.js or the npm peers missing because the bootstrap
// could not reach npm or its registry); none when they can. Peers missing without that reason
// are a broken install, which the tests report as failures.
std::optional<std::string> mcp_interop_skip_reason();

// `<prefix>/mcp-peers/node_modules`.
std::filesystem::path mcp_node_modules();

// The command line of a reference server on stdio: {node, its entry script, args...}.
std::vector<std::string> mcp_server_everything_command();
std::vector<std::string> mcp_server_filesystem_command(const std::filesystem::path& allowed_dir);

// An MCP server over HTTP under Node.js: the stateless SDK server answering as JSON or as an
// event stream, server-everything's own session-based streamable HTTP mode, or its old
// HTTP+SSE mode (a GET event stream on "/sse", messages posted to "/message").
class McpNodeHttpPeer {
 public:
  enum class Mode { StatelessJson, StatelessSse, EverythingSessions, EverythingSse };
  // Starts the server and waits for it to listen; throws std::runtime_error when it does not.
  explicit McpNodeHttpPeer(Mode mode);
  ~McpNodeHttpPeer();

  // "http://127.0.0.1:{port}/mcp" ("…/sse" for EverythingSse)
  std::string url() const { return url_; }

  // Kills the server and starts a new one behind the same URL (a server that restarted); the
  // stateless peer, which picks its own port, cannot.
  void restart();

 private:
  void start();

  Mode mode_;
  std::string port_;
  std::optional<platform::ChildProcess> process_;
  std::string url_;
};

}  // namespace corvane::testing
