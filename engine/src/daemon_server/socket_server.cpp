#include "daemon_server/socket_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "core/seams.h"
#include "daemon/daemon_settings.h"
#include "daemon_server/connection.h"
#include "daemon_server/hitl_poll.h"
#include "platform/unix_socket.h"
#include "runtime/spawn.h"

namespace corvane::daemon_server {
namespace {

using Clock = std::chrono::steady_clock;

// A failing accept (out of descriptors, say) is not retried in a tight loop.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);

Clock::time_point after_seconds(Clock::time_point from, std::uint64_t seconds) {
  // About a century: far enough to mean never, near enough not to overflow the clock.
  constexpr std::uint64_t kLongest = 3'153'600'000;
  return from + std::chrono::seconds(std::min(seconds, kLongest));
}

// One idle wait: it completes at `due` unless it is no longer `pending`, then
// `idle_wait_counts` decides whether it ends the daemon.
struct IdleWait {
  Clock::time_point due;
  bool pending = true;
  bool lingering = false;        // a linger wait counts only if no newer one began
  std::uint64_t generation = 0;  // of a linger wait
};

IdleWait begin_idle_wait(DaemonServerState& state) {
  const auto now = Clock::now();
  if (state.clients.load() > 0) return {now + kAttachedRecheck};
  if (state.superseded.load()) return {now};
  const auto generation = state.idle_generation.fetch_add(1) + 1;
  return {after_seconds(now, daemon::daemon_linger_secs()), true, true, generation};
}

bool idle_wait_counts(const DaemonServerState& state, const IdleWait& wait) {
  if (!wait.lingering) return true;
  return state.idle_generation.load() == wait.generation && state.clients.load() == 0;
}

bool is_own_user(const platform::UnixStream& stream) {
  const auto peer = stream.peer_credentials();
  return peer && peer->uid == ::geteuid();
}

}  // namespace

Result<void> serve_daemon_socket(std::shared_ptr<DaemonServerState> state, const std::filesystem::path& socket_path,
                                 std::stop_token stop) {
  std::error_code ignored;
  // A socket a daemon answers on is that daemon's; only a file nobody answers on is stale. A
  // folder in its place is left for the bind to refuse.
  if (platform::UnixStream::connect(socket_path)) {
    return fail(EngineError::validation(fmt::format("another daemon answers on {}", socket_path.string())));
  }
  if (struct stat found {}; ::lstat(socket_path.c_str(), &found) == 0 && !S_ISDIR(found.st_mode)) {
    ::unlink(socket_path.c_str());
  }
  auto listener = platform::UnixListener::bind(socket_path);
  if (!listener) {
    return fail(EngineError::io(fmt::format("daemon socket {}: {}", socket_path.string(), listener.error().text)));
  }
  (void)::chmod(socket_path.c_str(), 0600);

  HitlPollState poll;
  const auto period = std::chrono::seconds(daemon::hitl_poll_secs());
  auto next_tick = Clock::now();
  std::vector<runtime::Task> connections;
  IdleWait idle = begin_idle_wait(*state);

  while (!stop.stop_requested()) {
    const auto now = Clock::now();
    if (now >= next_tick) {
      if (state->hitl_subscribers.load() > 0) run_hitl_poll(*state, poll);
      // The last client left while no linger wait was running: the linger starts now, not at
      // the next connection or the hourly re-check.
      if (!(idle.pending && idle.lingering) && state->clients.load() == 0) idle = begin_idle_wait(*state);
      // Ticks missed while polling are skipped, not fired in a burst.
      const auto after = Clock::now();
      while (next_tick <= after) next_tick += period;
      continue;
    }
    if (idle.pending && now >= idle.due) {
      if (idle_wait_counts(*state, idle)) {
        if (state->clients.load() == 0) break;
        idle = begin_idle_wait(*state);
      } else {
        idle.pending = false;  // never completes; the next connection replaces it
      }
      continue;
    }
    auto wake = next_tick;
    if (idle.pending) wake = std::min(wake, idle.due);
    auto accepted = listener->accept(wake, stop);
    if (!accepted && accepted.error().kind == platform::SocketError::Kind::TimedOut) continue;
    if (!accepted && accepted.error().kind == platform::SocketError::Kind::Cancelled) break;
    std::erase_if(connections, [](const runtime::Task& task) { return task.is_finished(); });
    if (accepted && !is_own_user(*accepted)) {
      // Dropped unanswered: only this user's own processes may talk to the daemon.
    } else if (accepted) {
      connections.push_back(runtime::spawn(
          "daemon connection", {}, [stream = std::move(*accepted), state](std::stop_token token) mutable {
            handle_daemon_connection(std::move(stream), std::move(state), std::move(token));
          }));
    } else {
      pause_for(kAcceptBackoff);
    }
    idle = begin_idle_wait(*state);
  }

  std::filesystem::remove(socket_path, ignored);
  // Connections still open belong to clients that never attached (or a stop); they end now.
  for (auto& connection : connections) connection.request_stop();
  return {};
}

}  // namespace corvane::daemon_server
