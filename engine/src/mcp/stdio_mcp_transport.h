#pragma once
// `StdioMcpTransport`: an MCP server run as a child process, spoken to in JSON-RPC, one
// compact message per line on its standard input and output. The child starts with the first
// request (its handshake first: "initialize", then "notifications/initialized") and keeps
// running until `shutdown`, a time-out, or the transport's end; a child that exits on its own
// is not restarted, and every request fails until `shutdown`.
//
// One request is in flight per child: a request holds the exchange from its write to its
// reply, and later callers queue in the order they came. Lines that are not that reply are skipped: the server's own
// notifications and requests (they carry "method") and replies to another id (those of a
// request that timed out or was cancelled). The child's standard error is read all the time
// and logged at debug level, so a chatty server never stalls on a full pipe.
//
// The child sees the engine's environment less every `CORVANE_*` variable: the engine's keys
// and settings are not a third-party server's business.
//
// The child leads a process group of its own, and every kill below goes to that whole group
// (SIGKILL to the child and to the group): a server started through a launcher such as `npx`
// runs as the launcher's child, and killing the launcher alone would leave the server running.
//
// Safe from any thread. Dropping the transport closes the child's standard input, gives it two
// seconds to leave, then kills the child's process group and reaps the child.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/mcp_transport.h"
#include "runtime/fair_semaphore.h"

namespace corvane::mcp {

struct StdioLimits {
  // A request's whole exchange, from its write to its reply; on expiry the child is shut down.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};
  // A line longer than this fails the request and shuts the child down.
  std::size_t max_line_bytes = 16u * 1024 * 1024;
};

class StdioMcpTransport final : public McpTransport {
 public:
  StdioMcpTransport(std::string command, std::vector<std::string> args, std::optional<std::string> cwd,
                    StdioLimits limits = {});
  ~StdioMcpTransport() override;
  StdioMcpTransport(const StdioMcpTransport&) = delete;
  StdioMcpTransport& operator=(const StdioMcpTransport&) = delete;

  bool is_http() const override { return false; }
  // Kills the child's process group and forgets it; it is reaped as soon as no request uses it
  // (at once when none is in flight). The next request starts a new child, ids from 1 again.
  void shutdown() override;

  // Errors (Io unless said): "spawn {command}: {system text}", "stdio write: {}", "stdio
  // read: {}", "stdio EOF", the JSON parser's message (Serialization) for a line that is not
  // JSON, "mcp stdio {method}: rpc error: {error}" (Ai), "mcp stdio {method}: timed out after
  // {n} s" (cause TimedOut), "mcp stdio {method}: cancelled" (cause Cancelled), "mcp stdio
  // {method}: reply exceeds 16 MiB".
  Result<json::Value> rpc(std::string_view method, json::Value params, std::stop_token stop) override;

  // The running child's process id, none without one; for tests that watch it.
  std::optional<int> child_pid() const;

 private:
  struct Child;
  struct Exchange;

  Result<std::shared_ptr<Child>> ensure_spawned();
  Result<void> ensure_initialized(Exchange& exchange);
  Result<json::Value> request(Exchange& exchange, std::string_view method, json::Value params);
  EngineError oversized(Exchange& exchange, std::string_view method);
  // Forgets `child` if it is still the current one, and kills its process group.
  void retire(const std::shared_ptr<Child>& child);

  // Set at construction, then read-only.
  const std::string command_;
  const std::vector<std::string> args_;
  const std::optional<std::string> cwd_;
  const StdioLimits limits_;

  // Its one permit is held from a request's write to its reply: one request in flight per
  // child, later callers served in the order they came, a queued caller freed by its stop token.
  runtime::FairSemaphore exchange_turn_{1};
  // Guards `child_` only; never held while waiting on the child.
  mutable std::mutex child_mutex_;
  std::shared_ptr<Child> child_;  // guarded by child_mutex_
};

}  // namespace corvane::mcp
