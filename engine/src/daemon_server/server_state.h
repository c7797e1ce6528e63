#pragma once
// `DaemonServerState`: everything the `daemon` command's socket server, connection tasks and
// request dispatch share. Built once at the daemon's start and held through a shared pointer by
// the server and every connection thread; it lives until the last of them lets go.
//
// Each group of mutable members says who guards it. Mutexes are held only for short
// bookkeeping, never across an engine call, a tool run or a network request; when two are
// taken together the order is `loaded_models_mutex` before `caps_mutex`. Counters are atomics.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "daemon/request_bodies.h"
#include "daemon/response_bodies.h"
#include "daemon_server/egress_relay.h"
#include "daemon_server/lmd_engine.h"
#include "daemon_server/loaded_models.h"
#include "runtime/broadcast.h"
#include "runtime/fair_semaphore.h"
#include "runtime/task_pool.h"

namespace corvane::daemon_server {

// The daemon's version: the `daemon_version` of `attached` and `health`, and what an
// attaching engine's version is compared with.
inline constexpr std::string_view kDaemonVersion = "0.0.1";
// What the daemon assumes when the host's memory cannot be read (8 GiB).
inline constexpr std::uint64_t kUnknownHostMemoryBytes = 8'589'934'592;
// Approval decisions kept for subscribed connections that fall behind.
inline constexpr std::size_t kHitlDecisionCapacity = 256;

// The approval subscription the poll uses: the most recent subscriber's machine id and its
// optional credential header (name, value).
struct HitlSubscription {
  std::string machine_id;
  std::optional<daemon::HeaderPair> credential;
};

using HitlDecision = daemon::HitlDecisionReply;

struct WorkspaceEntry {
  std::string cwd;
  std::vector<std::string> grants;  // kept as sent; no operation reads them
  bool trusted = false;
};

// Caps of one attach, with the connection that attached them.
struct ClientCaps {
  std::uint64_t connection = 0;
  daemon::ResourceCaps caps;
};

struct DaemonServerState {
  DaemonServerState(std::shared_ptr<LmdEngine> engine, std::uint64_t host_memory_bytes);

  // Set at construction, then read-only (the objects are safe to share).
  const std::chrono::steady_clock::time_point started_at;
  const std::shared_ptr<LmdEngine> engine;
  const std::uint64_t host_memory_bytes;
  // How long a generation may run without a frame to its client: then an empty `infer_chunk`
  // tells the client the daemon still works (the client's frame limit is on silence).
  // Set from the setting the engine shares (daemon/daemon_settings.h).
  std::chrono::milliseconds infer_keep_alive;
  // The secret of the engine that started this daemon (daemon/attach_secret.h), set before the
  // socket serves: with one, a connection is answered only once it attached with it. None for
  // a daemon started by hand, which admits any process of its user.
  std::optional<std::string> attach_secret;
  runtime::Broadcast<HitlDecision> hitl_decisions{kHitlDecisionCapacity};
  EgressRelay egress;
  // Tool runs of `exec`; the file tools and the shell block.
  runtime::TaskPool exec_pool;
  // One load at a time, from the engine's load to the table's record.
  runtime::FairSemaphore load_lock{1};

  // Guarded by `caps_mutex`: the first attach's caps (never cleared), one entry per answered
  // attach, and the caps in force.
  std::mutex caps_mutex;
  std::optional<daemon::ResourceCaps> caps_ceiling;
  std::vector<ClientCaps> client_caps;
  daemon::ResourceCaps effective_caps{10, 10, 10};

  std::mutex loaded_models_mutex;
  LoadedModelTable loaded_models;  // guarded by `loaded_models_mutex`

  std::mutex workspaces_mutex;
  std::unordered_map<std::string, WorkspaceEntry> workspaces;  // guarded by `workspaces_mutex`

  std::mutex claims_mutex;
  std::map<std::string, std::string> scheduler_claims;  // configuration id → owner; guarded by `claims_mutex`

  std::mutex hitl_subscription_mutex;
  std::optional<HitlSubscription> hitl_subscription;  // guarded by `hitl_subscription_mutex`

  std::atomic<std::uint64_t> idle_generation{0};
  std::atomic<std::uint64_t> next_connection{1};
  std::atomic<std::uint32_t> clients{0};  // read anywhere; changed only under `caps_mutex`
  std::atomic<std::uint32_t> queue_depth{0};
  std::atomic<std::uint32_t> hitl_subscribers{0};
  std::atomic<bool> superseded{false};
};

std::shared_ptr<DaemonServerState> new_daemon_server_state(std::shared_ptr<LmdEngine> engine,
                                                           std::uint64_t host_memory_bytes);

// The host's total memory for the budget; 8 GiB when it cannot be read.
std::uint64_t probe_daemon_capacity();

}  // namespace corvane::daemon_server
