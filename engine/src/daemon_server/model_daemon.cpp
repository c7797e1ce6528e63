#include "daemon_server/model_daemon.h"

#include <unistd.h>

#include <memory>
#include <optional>

#include "daemon/runtime_dir.h"
#include "daemon_server/local_engine.h"
#include "daemon_server/mock_engine.h"
#include "daemon_server/server_state.h"
#include "daemon_server/socket_server.h"
#include "llm/egress/daemon_gate.h"

namespace corvane::daemon_server {

Result<void> run_model_daemon(bool mock, std::optional<std::string> attach_secret, std::stop_token stop) {
  llm::egress::mark_daemon_process();
  if (auto dir = daemon::ensure_runtime_dir(); !dir) return fail(dir.error());

  const auto pid = static_cast<std::uint32_t>(::getpid());
  const auto lock_path = daemon::runtime_dir_path() / "daemon.lock";
  // Only a lock this daemon took is released at its end: an engine that holds it is starting
  // this daemon and removes it itself (and in the daemon's own PID namespace the id recorded
  // by the engine may well equal this process's id).
  std::optional<daemon::PidFileGuard> owned_lock;
  if (auto outcome = daemon::acquire_pid_lock_file(lock_path, pid); outcome && outcome->acquired()) {
    owned_lock.emplace(lock_path, pid, std::move(outcome->lock));
  }

  std::shared_ptr<LmdEngine> engine =
      mock ? std::static_pointer_cast<LmdEngine>(std::make_shared<MockLmdEngine>()) : new_local_lmd_engine();
  auto state = new_daemon_server_state(std::move(engine), probe_daemon_capacity());
  state->attach_secret = std::move(attach_secret);
  return serve_daemon_socket(std::move(state), daemon::runtime_dir_path() / "daemon.sock", std::move(stop));
}

}  // namespace corvane::daemon_server
