#pragma once
// `McpServerRegistry`: every MCP server the engine registered, with its configuration, its
// transport and its state, keeping the tool catalogue in step with what each server lists.
// Boot starts the configured servers side by side (`start_mcp_servers`) and waits for them a
// bounded time; a server still starting comes into the catalogue when its listing answers,
// and one that fails costs a warning and is tried again, with the child restart backoff, until
// it answers. Kept in memory only: every start registers the configured servers afresh.
//
// A listed tool enters the catalogue with its combined risk class (`combined_tool_risk`, with
// the source of the server's configuration, so a project's hints lower nothing); the
// call policy plays no part in registration, so denied tools are catalogued like any other.
//
// Shared by reference between the boot and the MCP host; safe from any thread. The server map
// is guarded by `mutex_`, never held while a transport works; a replaced transport is released
// after the lock, so a child process it ends is reaped without holding anyone up. The
// background starters are the registry's own: dropping the registry stops and joins them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "mcp/mcp_catalogue.h"
#include "mcp/mcp_server_config.h"
#include "mcp/mcp_transport.h"

namespace corvane::mcp {

enum class McpServerStatus : std::uint8_t { Disabled, Pending, Ready, Failed };

struct McpServerState {
  McpServerConfig config;
  std::optional<std::string> last_error;
  std::shared_ptr<McpTransport> transport;
  // When the tools were last listed successfully; none until then and after a new registration.
  std::optional<std::chrono::system_clock::time_point> last_listed_at;
  McpServerStatus status = McpServerStatus::Pending;
};

class McpServerRegistry {
 public:
  explicit McpServerRegistry(std::shared_ptr<McpCatalogue> catalogue);
  ~McpServerRegistry();
  McpServerRegistry(const McpServerRegistry&) = delete;
  McpServerRegistry& operator=(const McpServerRegistry&) = delete;

  // Records the server (replacing one of the same id), lists its tools into the catalogue and
  // marks it Ready; a failed listing marks it Failed with the error's text and returns it. A
  // disabled server is recorded Disabled, its tools removed, its transport never asked.
  Result<void> register_mcp_server(McpServerConfig config, std::shared_ptr<McpTransport> transport,
                                    std::stop_token stop = {});

  // Records the server Pending (replacing one of the same id, whose own starter is stopped
  // first) and lists its tools on a thread of the registry's: Ready when the listing answers;
  // on a failure Failed with the error's text, the warning "[mcp] server '{}' failed to start:
  // {}" the first time, and another try after the restart backoff (1 s doubling to a minute).
  // `on_first_try` runs on that thread once the first listing has answered or failed.
  void start_in_background(McpServerConfig config, std::shared_ptr<McpTransport> transport,
                           std::function<void()> on_first_try = {});

  // Lists a registered server's tools again and replaces them in the catalogue, marking it
  // Ready. A disabled server is left as it is (success, nothing asked). Fails with Internal
  // "unknown server {id}", or with the listing's error, which changes nothing.
  Result<void> reinventory_mcp_server(std::string_view id, std::stop_token stop = {});

  // At the engine's stop: stops the starters and ends every server's transport (a child process
  // killed, a handshake-era session ended at its server). The servers stay recorded; a later
  // request would start afresh.
  void shutdown_servers();

  std::optional<McpServerState> server(std::string_view id) const;
  // The server's transport, none when no server has that id.
  std::shared_ptr<McpTransport> transport_of(std::string_view id) const;
  std::vector<std::string> server_ids() const;
  const std::shared_ptr<McpCatalogue>& catalogue() const { return catalogue_; }

 private:
  // Replaces the server's catalogue entries with `tools` and marks it listed, if it is still here.
  void store_listing(const std::string& id, std::vector<RawToolSpec> tools);
  // Records the server's new state, releasing a replaced transport after the lock.
  void record_server(McpServerConfig config, std::shared_ptr<McpTransport> transport);
  void mark_failed(const std::string& id, const EngineError& error);
  void stop_starters();
  // The starter's loop: lists until it answers or `stop` fires.
  void keep_starting(const std::string& id, std::shared_ptr<McpTransport> transport, std::function<void()> on_first_try,
                     std::stop_token stop);

  // Set at construction, then read-only.
  std::shared_ptr<McpCatalogue> catalogue_;

  mutable std::shared_mutex mutex_;
  std::map<std::string, McpServerState, std::less<>> servers_;  // guarded by mutex_

  // Declared last, so the starters stop before anything they use goes.
  std::mutex starters_mutex_;
  std::map<std::string, std::jthread, std::less<>> starters_;  // guarded by starters_mutex_
};

std::shared_ptr<McpServerRegistry> new_mcp_server_registry(std::shared_ptr<McpCatalogue> catalogue);

// `make_mcp_transport` (below) unless a test hands its own; boot uses the default.
using McpTransportFactory = std::function<Result<std::shared_ptr<McpTransport>>(const McpServerConfig&)>;

// How long boot waits, in all, for the servers' first listings, counted from the start of boot.
inline constexpr std::chrono::seconds kMcpBootWait{10};

// Starts `entries` side by side: the configuration (with the OAuth tokens of
// `CORVANE_MCP_TOKENS_DIR`, else "mcp-tokens" in the data directory), the transport, then
// `start_in_background`. Returns when every first listing has answered or failed, at
// `wait_until` at the latest (boot's start plus `kMcpBootWait`; at once when it has passed),
// or at `stop`; a server still starting goes on behind. A transport that
// cannot be built is the warning "[mcp] server '{}' failed to start: {}" and is not retried.
void start_mcp_servers(const std::vector<McpConfigEntry>& entries, McpServerRegistry& registry,
                       const McpTransportFactory& make_transport = make_mcp_transport, std::stop_token stop = {},
                       std::chrono::steady_clock::time_point wait_until = std::chrono::steady_clock::now() +
                                                                          kMcpBootWait);

}  // namespace corvane::mcp
