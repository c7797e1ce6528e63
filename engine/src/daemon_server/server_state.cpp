#include "daemon_server/server_state.h"

#include <algorithm>

#include "core/seams.h"
#include "daemon/daemon_settings.h"
#include "daemon/egress_hosts.h"
#include "resources/resource_budget.h"

namespace corvane::daemon_server {
namespace {

// Enough workers that tool runs of several engines proceed side by side; a shell command may
// hold one for minutes.
std::size_t exec_threads() { return std::max<std::size_t>(4, cpu_count()); }

}  // namespace

DaemonServerState::DaemonServerState(std::shared_ptr<LmdEngine> engine, std::uint64_t host_memory_bytes)
    : started_at(monotonic_now()),
      engine(std::move(engine)),
      host_memory_bytes(host_memory_bytes),
      infer_keep_alive(daemon::daemon_keep_alive_period()),
      egress({}, daemon::daemon_api_base()),
      exec_pool(exec_threads()) {}

std::shared_ptr<DaemonServerState> new_daemon_server_state(std::shared_ptr<LmdEngine> engine,
                                                           std::uint64_t host_memory_bytes) {
  return std::make_shared<DaemonServerState>(std::move(engine), host_memory_bytes);
}

std::uint64_t probe_daemon_capacity() {
  const auto total = resources::read_total_memory_bytes().value_or(0);
  return total == 0 ? kUnknownHostMemoryBytes : total;
}

}  // namespace corvane::daemon_server
