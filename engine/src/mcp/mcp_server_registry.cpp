/*
 * Records MCP servers, asks their transports for tools and puts the answers, each with a risk
 * class, into the catalogue. A server is recorded first and listed second, either on the caller's
 * thread or on a starter thread that retries after a failure until a listing succeeds or a stop is
 * asked for. Both ways end in the same storing step, which fills the catalogue before it marks the
 * server Ready. One mutex guards the server states and another the starter threads; neither is
 * held while a transport lists or shuts down, so a slow server does not block lookups.
 */
#include "mcp/mcp_server_registry.h"

#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "mcp/mcp_policy.h"
#include "runtime/retry_backoff.h"
#include "runtime/stoppable_sleep.h"

namespace corvane::mcp {
namespace {

constexpr std::string_view kRegistryLog = "corvane_engine::mcp::server_registry";

// The name as a warning shows it: quoted, control characters escaped, at most 60 characters.
std::string shown_name(std::string_view name) {
  // Bytes are repaired before the cut, so the cut counts characters of valid text, and quoting
  // comes last: a plain name of 80 characters is cut to 60 and shown as 62 with its quotes.
  return json::to_compact(json::Value(std::string(take_chars(to_utf8_lossy(name), 60))));
}

// A tool with an invalid name is dropped alone, with a warning; the rest keep their order.
// Duplicate names are not merged here.
std::vector<McpToolEntry> catalogue_entries(const std::string& server, McpConfigSource source,
                                            std::vector<RawToolSpec> specs) {
  std::vector<McpToolEntry> entries;
  entries.reserve(specs.size());
  for (auto& spec : specs) {
    if (!is_valid_tool_name(spec.name)) {
      log_warn(kRegistryLog, fmt::format("[mcp] server '{}': tool {} left out: a tool name is 1 to {} letters, digits, "
                                       "'_', '-' or '.'",
                                       server, shown_name(spec.name), kMaxToolNameChars));
      continue;
    }
    McpToolEntry entry;
    entry.server = server;
    // The class is worked out from the name and hints in `spec`, so this has to come before the
    // moves below empty it.
    entry.risk = combined_tool_risk(spec, source);
    entry.name = std::move(spec.name);
    entry.description = std::move(spec.description);
    entry.input_schema = std::move(spec.input_schema);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

McpServerRegistry::McpServerRegistry(std::shared_ptr<McpCatalogue> catalogue) : catalogue_(std::move(catalogue)) {}

// Starter threads run on a plain `this`, so they must be joined before any member goes. No
// transport's shutdown is called here; that is left to shutdown_servers.
McpServerRegistry::~McpServerRegistry() { stop_starters(); }

void McpServerRegistry::stop_starters() {
  // The threads are moved out so that the joins happen without the mutex. A second call finds an
  // empty map and does nothing.
  std::map<std::string, std::jthread, std::less<>> starters;
  {
    std::lock_guard lock(starters_mutex_);
    starters = std::move(starters_);
  }
  // Stop is requested of all before the first join, so they wind down together; destroying them
  // one by one would signal each only after the one before had ended.
  for (auto& [id, starter] : starters) starter.request_stop();
  starters.clear();  // joins each
}

void McpServerRegistry::shutdown_servers() {
  // Starters go first, or a retry could list tools on a transport that has already been shut down.
  stop_starters();
  std::vector<std::shared_ptr<McpTransport>> transports;
  {
    std::shared_lock read(mutex_);
    for (const auto& [id, state] : servers_) {
      if (state.transport) transports.push_back(state.transport);
    }
  }
  // Each server is ended on a thread of its own: an HTTP session's DELETE to a server that does
  // not answer waits out its limit, and those waits overlap instead of adding up at the stop.
  std::vector<std::jthread> ending;
  for (const auto& transport : transports) {
    try {
      ending.emplace_back([transport] { transport->shutdown(); });
    } catch (const std::system_error&) {
      // No thread could be created, so this server is ended on the caller's thread. The threads
      // already in `ending` are joined when it goes out of scope, so the function returns after
      // all shutdowns.
      transport->shutdown();
    }
  }
}

void McpServerRegistry::record_server(McpServerConfig config, std::shared_ptr<McpTransport> transport) {
  const std::string id = config.id;
  const bool enabled = config.enabled;
  std::shared_ptr<McpTransport> replaced;
  {
    McpServerState fresh{std::move(config), std::nullopt, std::move(transport), std::nullopt,
                         enabled ? McpServerStatus::Pending : McpServerStatus::Disabled};
    std::unique_lock write(mutex_);
    auto [state, inserted] = servers_.try_emplace(id);
    // The old transport is taken out before the assignment, which would otherwise drop it under
    // the lock; if this was its last reference, its destructor then runs at the reset below, with
    // the mutex free.
    if (!inserted) replaced = std::move(state->second.transport);
    state->second = std::move(fresh);
  }
  replaced.reset();
  // Tools of a disabled server go at once. When an enabled server replaces another, the earlier
  // tools stay catalogued until its first listing succeeds.
  if (!enabled) catalogue_->remove_server_tools(id);
}

// An id that is not recorded is ignored. Tools from an earlier listing stay in the catalogue.
void McpServerRegistry::mark_failed(const std::string& id, const EngineError& error) {
  std::unique_lock write(mutex_);
  if (auto state = servers_.find(id); state != servers_.end()) {
    state->second.status = McpServerStatus::Failed;
    state->second.last_error = error.display();
  }
}

// Waits for the listing on the caller's thread and tries once. A disabled server succeeds without
// being contacted; one that fails stays recorded as Failed, with the error also returned.
Result<void> McpServerRegistry::register_mcp_server(McpServerConfig config, std::shared_ptr<McpTransport> transport,
                                                    std::stop_token stop) {
  const std::string id = config.id;
  const bool enabled = config.enabled;
  record_server(std::move(config), transport);
  if (!enabled) return {};
  auto tools = transport->list_tools(std::move(stop));
  if (!tools) {
    mark_failed(id, tools.error());
    return fail(tools.error());
  }
  store_listing(id, std::move(*tools));
  return {};
}

void McpServerRegistry::start_in_background(McpServerConfig config, std::shared_ptr<McpTransport> transport,
                                            std::function<void()> on_first_try) {
  const std::string id = config.id;
  const bool enabled = config.enabled;
  std::jthread previous;
  {
    std::lock_guard lock(starters_mutex_);
    if (auto found = starters_.find(id); found != starters_.end()) previous = std::move(found->second);
  }
  // This must precede record_server: an old starter still running could otherwise store its
  // listing or its failure over the new state. It also waits outside the lock.
  previous = {};  // stops and joins the starter of the state this one replaces
  record_server(std::move(config), transport);
  if (!enabled) {
    if (on_first_try) on_first_try();
    return;
  }
  std::lock_guard lock(starters_mutex_);
  starters_[id] = std::jthread([this, id, transport = std::move(transport),
                                on_first_try = std::move(on_first_try)](std::stop_token stop) mutable {
    keep_starting(id, std::move(transport), std::move(on_first_try), std::move(stop));
  });
}

// `on_first_try` runs exactly once, after the first outcome is recorded, or on the way out if a
// stop came first. With two failures and then a success, attempt 1 logs a warning, attempt 2 a
// debug line, and attempt 3 logs "started (attempt 3)" and ends the thread.
void McpServerRegistry::keep_starting(const std::string& id, std::shared_ptr<McpTransport> transport,
                                      std::function<void()> on_first_try, std::stop_token stop) {
  runtime::RetryBackoff backoff = runtime::child_restart_backoff();
  for (int attempt = 1; !stop.stop_requested(); ++attempt) {
    auto tools = transport->list_tools(stop);
    // An answer that arrives after the stop is discarded, be it a listing or an error, so a server
    // being replaced or stopped is not marked Failed for it.
    if (stop.stop_requested()) break;
    if (tools) {
      store_listing(id, std::move(*tools));
      if (attempt > 1) log_info(kRegistryLog, fmt::format("[mcp] server '{}' started (attempt {})", id, attempt));
    } else {
      mark_failed(id, tools.error());
      backoff.failed(runtime::RetryBackoff::Clock::now());
      const std::string text = tools.error().display();
      if (attempt == 1) {
        log_warn(kRegistryLog, fmt::format("[mcp] server '{}' failed to start: {}", id, text));
      } else {
        log_record(LogLevel::Debug, kRegistryLog, fmt::format("[mcp] server '{}' still fails: {}", id, text));
      }
    }
    // The exchange leaves the callback empty, so later attempts and the call after the loop skip
    // it.
    if (on_first_try) std::exchange(on_first_try, {})();
    if (tools) return;
    const auto wait = backoff.remaining(runtime::RetryBackoff::Clock::now());
    if (!runtime::sleep_unless_stopped(std::chrono::duration_cast<std::chrono::milliseconds>(wait), stop)) break;
  }
  if (on_first_try) on_first_try();
}

// Lists a known server again, working on a copy of its state that keeps the transport alive
// meanwhile. A failure is only returned: status, last error and catalogued tools stay as they
// were.
Result<void> McpServerRegistry::reinventory_mcp_server(std::string_view id, std::stop_token stop) {
  auto state = server(id);
  if (!state) return fail(EngineError::internal(fmt::format("unknown server {}", id)));
  if (!state->config.enabled) return {};
  auto tools = state->transport->list_tools(std::move(stop));
  if (!tools) return fail(tools.error());
  store_listing(std::string(id), std::move(*tools));
  return {};
}

void McpServerRegistry::store_listing(const std::string& id, std::vector<RawToolSpec> tools) {
  McpConfigSource source = McpConfigSource::Project;  // a server no longer known: no hint lowers
  if (auto state = server(id)) source = state->config.source;
  catalogue_->replace_server_tools(id, catalogue_entries(id, source, std::move(tools)));
  // Taken only now because `server(id)` above locks the same mutex, and so that whoever sees Ready
  // finds the tools already catalogued.
  std::unique_lock write(mutex_);
  if (auto state = servers_.find(id); state != servers_.end()) {
    state->second.status = McpServerStatus::Ready;
    state->second.last_listed_at = wall_now();
    state->second.last_error.reset();
  }
}

// Null for an unknown id. The shared pointer keeps the transport object alive even if the server
// is replaced meanwhile.
std::shared_ptr<McpTransport> McpServerRegistry::transport_of(std::string_view id) const {
  std::shared_lock read(mutex_);
  auto found = servers_.find(id);
  return found == servers_.end() ? nullptr : found->second.transport;
}

// Returns a snapshot, which later status changes do not reach.
std::optional<McpServerState> McpServerRegistry::server(std::string_view id) const {
  std::shared_lock read(mutex_);
  auto found = servers_.find(id);
  if (found == servers_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> McpServerRegistry::server_ids() const {
  std::shared_lock read(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, state] : servers_) ids.push_back(id);
  return ids;
}

std::shared_ptr<McpServerRegistry> new_mcp_server_registry(std::shared_ptr<McpCatalogue> catalogue) {
  return std::make_shared<McpServerRegistry>(std::move(catalogue));
}

// Returns once each started server has answered or failed once, at `wait_until`, or on `stop`,
// whichever is first. The latter two end just this wait; the starters keep trying in the registry.
void start_mcp_servers(const std::vector<McpConfigEntry>& entries, McpServerRegistry& registry,
                       const McpTransportFactory& make_transport, std::stop_token stop,
                       std::chrono::steady_clock::time_point wait_until) {
  const auto tokens_dir = config::resolve_data_dir("CORVANE_MCP_TOKENS_DIR", "mcp-tokens");
  struct Waiting {
    std::mutex mutex;
    std::condition_variable_any answered;
    std::size_t left = 0;  // guarded by mutex
  };
  // Shared with the callbacks, since a slow server may answer after this function has returned.
  auto waiting = std::make_shared<Waiting>();
  for (const auto& entry : entries) {
    McpServerConfig server = mcp_server_config_from_entry(entry, tokens_dir);
    auto transport = make_transport(server);
    if (!transport) {
      log_warn(kRegistryLog, fmt::format("[mcp] server '{}' failed to start: {}", entry.name, transport.error().display()));
      // Without a transport the server is neither recorded nor counted: of three entries with one
      // such, `left` reaches at most 2.
      continue;
    }
    {
      std::lock_guard lock(waiting->mutex);
      // Counted before the start, so the callback cannot decrement first. The lock is released by
      // then because start_in_background may run the callback on this same thread.
      ++waiting->left;
    }
    registry.start_in_background(std::move(server), std::move(*transport), [waiting] {
      std::lock_guard lock(waiting->mutex);
      --waiting->left;
      waiting->answered.notify_all();
    });
  }
  std::unique_lock lock(waiting->mutex);
  waiting->answered.wait_until(lock, stop, wait_until, [&] { return waiting->left == 0; });
}

}  // namespace corvane::mcp
