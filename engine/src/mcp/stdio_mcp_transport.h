#pragma once
// `StdioMcpTransport`: an MCP server run as a child process, spoken to in JSON-RPC, one
// compact message per line on its standard input and output. The child starts with the first
// request (its handshake first: "initialize" asking `kMcpHandshakeVersion`, then
// "notifications/initialized"; a version the client does not speak in the answer fails the
// request) and keeps running until `shutdown`, a time-out, or the transport's end. In the
// stateless era there is no handshake and every request carries the client's `_meta`.
//
// A child that ends is noticed when it does: its standard output closes, whether a request is
// waiting on it or not. It is reaped, said ("MCP server '{}' exited (status N); starts again in
// 1 s", a warning), and started again (with its handshake) by the transport's own keeper thread
// after the restart backoff (`runtime::child_restart_backoff`: 1 s doubling to a minute, reset
// by a reply), so the next request finds it running. A request the exit broke fails with "MCP
// server '{}' exited (status N)". A request that comes while the restart waits waits for it
// when the wait ends within the request's own time limit, starts the server itself and is
// served; one whose limit is shorter fails at once and says when the restart will be. A
// program that cannot be started waits out the same backoff.
//
// One request is in flight per child: a request holds the exchange from its write to its
// reply, and later callers queue in the order they came. Lines that are not that reply are
// skipped: the server's notifications and replies to another id (those of a request that timed
// out or was cancelled); a request the server sends meanwhile is answered (`ping` with an
// empty result, anything else "Method not found"), at most `max_server_requests` of them in
// one call: past that the call fails and the child is shut down, as over HTTP. A caller's stop ends its wait at once and
// sends the server "notifications/cancelled" for the request. The child's standard error is
// read all the time in large pieces and logged at debug level, at most 100 lines a minute (the
// rest counted in one record), so a chatty server never stalls on a full pipe nor floods the log.
//
// The child sees the engine's environment less every `CORVANE_*` variable: the engine's keys
// and settings are not a third-party server's business.
//
// The child leads a process group of its own, and every kill below goes to that whole group
// (SIGKILL to the child and to the group): a server started through a launcher such as `npx`
// runs as the launcher's child, and killing the launcher alone would leave the server running.
//
// Safe from any thread. Dropping the transport stops the keeper, closes the child's standard
// input, gives it two seconds to leave, then kills the child's process group and reaps the child.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mcp/mcp_transport.h"
#include "runtime/fair_semaphore.h"
#include "runtime/retry_backoff.h"

namespace corvane::mcp {

struct StdioLimits {
  // A request's whole exchange, from its write to its reply; on expiry the child is shut down.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};
  // A line longer than this fails the request and shuts the child down.
  std::size_t max_line_bytes = 16u * 1024 * 1024;
  // Requests the server may send inside one call, its handshake included, before the call ends.
  std::size_t max_server_requests = kMaxServerRequestsPerCall;
};

class StdioMcpTransport final : public McpTransport {
 public:
  // `server` names the server in messages; the command when empty. The era Stateless sends no
  // handshake; any other runs "initialize" first.
  StdioMcpTransport(std::string command, std::vector<std::string> args, std::optional<std::string> cwd,
                    StdioLimits limits = {}, std::string server = {}, McpEra era = McpEra::Auto);
  ~StdioMcpTransport() override;
  StdioMcpTransport(const StdioMcpTransport&) = delete;
  StdioMcpTransport& operator=(const StdioMcpTransport&) = delete;

  bool is_http() const override { return false; }
  // Kills the child's process group and forgets it; it is reaped as soon as no request uses it
  // (at once when none is in flight). The next request starts a new child, ids from 1 again.
  void shutdown() override;

  // Errors (Io unless said): "spawn {command}: {system text}", "MCP server '{}' exited
  // (status N)", either with "; starts again in {n} s" while the restart waits, "stdio
  // read: {}", the JSON parser's message (Serialization) for a line that is not
  // JSON, "mcp stdio {method}: rpc error: {error}" (Ai), "mcp stdio {method}: timed out after
  // {n} s" (cause TimedOut), "mcp stdio {method}: cancelled" (cause Cancelled), "mcp stdio
  // {method}: reply exceeds 16 MiB", "mcp stdio {method}: the server sent more than {n}
  // requests inside one call" (Ai).
  Result<json::Value> rpc(std::string_view method, json::Value params, std::stop_token stop) override;

  // The running child's process id, none without one; for tests that watch it.
  std::optional<int> child_pid() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Child;
  struct Exchange;
  class StderrLog;

  Result<std::shared_ptr<Child>> ensure_spawned();
  // `ensure_spawned`, after waiting out a restart wait that ends before `deadline`.
  Result<std::shared_ptr<Child>> spawned_by(std::string_view method, Clock::time_point deadline,
                                            const std::stop_token& stop);
  Result<void> ensure_initialized(Exchange& exchange);
  Result<json::Value> request(Exchange& exchange, std::string_view method, json::Value params);
  EngineError oversized(Exchange& exchange, std::string_view method);
  // Forgets `child` if it is still the current one, and kills its process group.
  void retire(const std::shared_ptr<Child>& child);
  // Tells the server the request `id` is cancelled (but "initialize"); the cancelled error.
  EngineError give_up(Exchange& exchange, std::uint64_t id);
  // `child` is gone: retires and reaps it and, when it was still the current child, says so
  // and sets the keeper's restart going. Called with the exchange held.
  EngineError exited(const std::shared_ptr<Child>& child);
  // "starts again in {n} s", from the restart backoff; called with child_mutex_ held.
  std::string restart_wait_text() const;
  // From a child's watch: its output closed.
  void note_gone(std::weak_ptr<Child> child);
  // The keeper's loop: reaps a child that ended while idle and starts a new one when due.
  void keep_running(std::stop_token stop);
  // A new child and its handshake, with the exchange held; on failure the next try is set.
  void restart(std::stop_token stop);

  // Set at construction, then read-only.
  const std::string command_;
  const std::vector<std::string> args_;
  const std::optional<std::string> cwd_;
  const StdioLimits limits_;
  const std::string server_;
  const bool handshake_;
  const std::shared_ptr<StderrLog> stderr_log_;

  // Its one permit is held from a request's write to its reply: one request in flight per
  // child, later callers served in the order they came, a queued caller freed by its stop token.
  runtime::FairSemaphore exchange_turn_{1};
  // Guards `child_` only; never held while waiting on the child.
  mutable std::mutex child_mutex_;
  std::shared_ptr<Child> child_;  // guarded by child_mutex_
  // When a new child may start after one exited or could not start, and why the last one went.
  runtime::RetryBackoff restart_ = runtime::child_restart_backoff();  // guarded by child_mutex_
  std::string down_reason_;                                          // guarded by child_mutex_
  std::condition_variable_any keeper_wake_;  // with child_mutex_: `gone_` or `restart_pending_` set
  std::weak_ptr<Child> gone_;                // guarded by child_mutex_; a child whose output closed
  bool restart_pending_ = false;             // guarded by child_mutex_; the keeper starts one when due
  // Started with the first child; declared last so it stops before anything it uses goes.
  std::jthread keeper_;
};

}  // namespace corvane::mcp
