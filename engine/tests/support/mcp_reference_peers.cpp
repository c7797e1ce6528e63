/*
 * Builds the command lines of the Node.js reference servers and runs the HTTP ones as child
 * processes. server-everything is told its port through the environment, while the stateless peer
 * announces the one it picked. `start` serves both the constructor and `restart`: it spawns the
 * child, reads its output until a ready line appears and composes the URL from the port.
 */
#include "support/mcp_reference_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/build_paths.h"

namespace corvane::testing {
namespace {

std::filesystem::path peer_script(const char* package) {
  return mcp_node_modules() / "@modelcontextprotocol" / package / "dist" / "index.js";
}

// A port nothing listens on now, for a server that takes its port from the environment.
int free_loopback_port() {
  // The address leaves the port at 0, so the kernel picks a free one at bind and getsockname reads
  // it back. Closing the socket releases the port for the server to bind.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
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

McpNodeHttpPeer::McpNodeHttpPeer(Mode mode) : mode_(mode) {
  // Chosen here and not in `start`, so that a restart reuses the port and the URL stays the same.
  // For the stateless modes `port_` stays empty, which tells `start` to read the port from the
  // output.
  if (mode == Mode::EverythingSessions || mode == Mode::EverythingSse) port_ = std::to_string(free_loopback_port());
  start();
}

void McpNodeHttpPeer::restart() {
  if (mode_ != Mode::EverythingSessions && mode_ != Mode::EverythingSse) {
    throw std::runtime_error("the stateless peer cannot restart behind the same URL");
  }
  // The old child has to be gone before the new one starts, since both bind the same port.
  process_.reset();  // the child's group is killed and reaped
  start();
}

void McpNodeHttpPeer::start() {
  const Mode mode = mode_;
  platform::ProcessSpec spec;
  spec.environment = platform::current_environment();
  std::string port = port_;
  const bool everything = mode == Mode::EverythingSessions || mode == Mode::EverythingSse;
  if (everything) {
    spec.argv = {node_executable().string(), peer_script("server-everything").string(),
                 mode == Mode::EverythingSse ? "sse" : "streamableHttp"};
    spec.environment.push_back("PORT=" + port);
  } else {
    spec.argv = {node_executable().string(),
                 (fixture_dir().parent_path() / "mcp_peers" / "stateless_http_peer.mjs").string(),
                 mcp_node_modules().string(), mode == Mode::StatelessJson ? "json" : "sse"};
  }
  auto started = platform::ChildProcess::spawn(spec);
  if (!started) throw std::runtime_error(started.error().display());
  process_.emplace(std::move(*started));
  process_->close_stdin();
  // The stateless peer names its port on standard output; server-everything says it listens on
  // standard error.
  const int fd = everything ? process_->stderr_fd() : process_->stdout_fd();
  // The stateless text ends in a space so that the port begins right after it.
  const std::string ready = mode == Mode::EverythingSse      ? "running on port"
                            : mode == Mode::EverythingSessions ? "listening on port"
                                                               : "listening ";
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for the newline as well as the ready text, because a read can end inside the number:
  // "listening 41" may be the start of "listening 41234".
  while (output.find(ready) == std::string::npos || output.find('\n', output.find(ready)) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) break;
    pollfd watched{fd, POLLIN, 0};
    // The short poll brings the loop back to the deadline test about every 100 ms even when the
    // child prints nothing.
    if (::poll(&watched, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // End of output or a read error ends the wait early; if no ready text came, the exception
    // below carries what the child printed.
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t at = output.find(ready);
  if (at == std::string::npos) throw std::runtime_error("the MCP peer did not start: " + output);
  // From "listening 41234\n" with the text at 0, it skips the 10 characters of "listening " and
  // takes the 5 up to the newline: "41234".
  if (port.empty()) port = output.substr(at + ready.size(), output.find('\n', at) - at - ready.size());
  url_ = "http://127.0.0.1:" + port + (mode == Mode::EverythingSse ? "/sse" : "/mcp");
}

McpNodeHttpPeer::~McpNodeHttpPeer() = default;  // the child's group is killed and reaped

}  // namespace corvane::testing
