/*
 * Hands one caller at a time the connection to the local model daemon, and starts, replaces or
 * reattaches to that daemon as needed. A caller takes a `Slot` from `ensure_daemon_connected`,
 * checks that it has a connection, writes a request, reads the replies, and calls
 * `mark_daemon_unreachable` if the exchange broke. State, connection and backoff have no lock of
 * their own: the permit inside the `Slot` guards them, so private methods that touch them must run
 * under it. Lost connections and failed attempts go through `connection_lost` and
 * `attempt_failed`, which decide whether the next attempt must wait. Silence goes through
 * `replace_silent_daemon`, which may kill the daemon so that its caller can connect again at once.
 */
#include "daemon/daemon_handle.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "daemon/egress_hosts.h"
#include "daemon/launcher.h"
#include "daemon/runtime_dir.h"
#include "llm/egress/routing_policy.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/process_slot.h"
#include "runtime/turn_notices.h"

namespace corvane::daemon {

namespace {

constexpr std::string_view kLogTarget = "corvane_engine::cli::lmd::client";

}  // namespace

std::filesystem::path daemon_socket_path(const DaemonHandleOptions& options) {
  auto dir = options.runtime_dir ? *options.runtime_dir : runtime_dir_path();
  return dir / "daemon.sock";
}

std::string daemon_unreachable_notice(std::string_view cause, std::chrono::milliseconds wait) {
  return fmt::format(
      "{} \xe2\x80\x94 local models and tool actions are refused until the daemon answers; the first call "
      "after {} tries again",
      cause, limit_seconds(wait));
}

DaemonHandle::DaemonHandle(DaemonHandleOptions options) : options_(std::move(options)) {}

std::optional<runtime::FairSemaphore::Permit> DaemonHandle::take_turn(std::stop_token stop) {
  // Outside a served turn nobody is told: the plain queued wait.
  if (!runtime::current_task_context().notices) return turn_.acquire(stop);
  if (auto permit = turn_.acquire_for(kTurnToldAfter, stop)) return permit;
  // The timed wait gives no permit both when it runs out and when `stop` fires; this check keeps a
  // cancelled turn from being told that it waits.
  if (stop.stop_requested()) return std::nullopt;
  runtime::notify_turn(kDaemonNoticeKind, fmt::format(fmt::runtime(kDaemonBusyNotice), limit_seconds(kTurnToldAfter)));
  return turn_.acquire(stop);
}

std::optional<DaemonHandle::Slot> DaemonHandle::ensure_daemon_connected(std::stop_token stop) {
  auto permit = take_turn(stop);
  if (!permit) return std::nullopt;
  // The slot takes the permit before any state is read, so each return below either passes the
  // turn on to the caller or releases it.
  Slot slot(shared_from_this(), std::move(*permit));
  // Between two exchanges nothing is due from the daemon: a connection with something to read
  // has lost its daemon (it exited, or was killed), which is started again now.
  if (state_ == State::Connected && connection_->peer_gone()) {
    // The end of file is made up here so that `explained` waits for the exit to be known. If the
    // text comes back unchanged, no exit was found, and the empty string passed on below keeps
    // this from counting as a failed start.
    const auto cause = explained({DaemonIoError::Kind::UnexpectedEof, std::string(kDaemonClosed)}).message;
    log_info(kLogTarget, cause);
    connection_lost(cause == kDaemonClosed ? std::string() : cause, State::Untried);
  }
  // This runs after the check for a lost daemon because `connection_lost` may just have set
  // `Unreachable` with a new wait; in that case the caller gets a slot without a connection
  // instead of an immediate restart.
  if (state_ == State::Unreachable && backoff_.due(monotonic_now())) state_ = State::Untried;
  if (state_ == State::Untried && (!options_.only_when_enabled || llm::egress::policy_inputs()->lmd_enabled())) {
    connect_locked(stop);
  }
  return slot;
}

Result<std::unique_ptr<DaemonConnection>> DaemonHandle::attach_locked(std::stop_token stop) {
  auto path = daemon_socket_path(options_);
  auto stream = platform::UnixStream::connect(path);
  // Connecting comes first, so a daemon that already listens is used and the hook runs only when
  // the connect failed.
  if (!stream && options_.start_daemon) {
    if (auto started = options_.start_daemon(path, stop); !started) return fail(started.error());
    stream = platform::UnixStream::connect(path);
  }
  if (!stream) {
    return fail(EngineError::io(fmt::format("daemon socket {}: {}", path.string(), stream.error().text)));
  }
  // Checked before the attach, so neither the secret nor the caps reach a process of another user.
  // Credentials that can't be read count as a refusal too.
  const auto peer = stream->peer_credentials();
  if (!peer || peer->uid != ::geteuid()) {
    return fail(EngineError::io(fmt::format("daemon socket {}: the process listening on it runs as uid {}; "
                                            "refusing it",
                                            path.string(), peer ? std::to_string(peer->uid) : "unknown")));
  }
  // Set before the attach, because `connect_locked` and `replace_silent_daemon` read it when that
  // attach fails, to decide whether the process may be killed.
  ours_ = !options_.started_daemon_is || options_.started_daemon_is(peer->pid);
  peer_pid_ = peer->pid;
  if (!ours_) {
    // One flag for the whole process: a second handle, or a later daemon with another pid, prints
    // nothing more.
    static std::atomic<bool> foreign_shown{false};
    if (!foreign_shown.exchange(true)) status_warning(fmt::format(fmt::runtime(kForeignDaemonNotice), peer->pid));
  }
  // A daemon this process started admits it by the secret it was handed (daemon/launcher.h); one
  // started by anyone else gets none.
  auto secret = started_daemon_secret(peer->pid);
  auto attached = attach_to_daemon(std::move(*stream), options_.caps, {},
                                   options_.endpoint_hosts.value_or(default_egress_allowlist()),
                                   FrameWait{options_.attach_limit, stop}, std::move(secret));
  if (!attached) {
    // Only a time limit marks the daemon as silent; an attach that fails in another way never
    // leads to a kill.
    if (attached.error().kind == DaemonIoError::Kind::TimedOut) silent_at_attach_ = peer->pid;
    return fail(EngineError::io(fmt::format("daemon attach failed: {}", attached.error().message)));
  }
  // A daemon that read another silence setting (one started by hand) keeps alive less often
  // than this engine's bound assumes: its bound is longer, and said.
  if (const auto period = (*attached)->keep_alive_period();
      period && *period * static_cast<long>(kKeepAlivesPerSilence) > options_.silence_limit) {
    const auto bound = std::min<std::chrono::milliseconds>(*period * static_cast<long>(kKeepAlivesPerSilence), options_.frame_limit);
    status_warning_once(fmt::format(fmt::runtime(kLongerSilenceNotice), peer->pid, limit_seconds(*period),
                                    limit_seconds(bound), limit_seconds(options_.silence_limit)));
  }
  return std::move(*attached);
}

void DaemonHandle::connect_locked(std::stop_token stop) {
  silent_at_attach_.reset();
  left_alone_.reset();
  auto attached = attach_locked(stop);
  // A daemon that accepts but does not answer holds the socket: once it is gone, the same road
  // starts a new one.
  if (!attached && silent_at_attach_ && !stop.stop_requested()) {
    // One replacement per call: if the new daemon is silent as well, its attach error is handled
    // as an ordinary failed attempt and the backoff sets the pace.
    if (replace_silent_daemon(*silent_at_attach_)) {
      silent_at_attach_.reset();
      attached = attach_locked(stop);
    } else if (!ours_) {
      attached = fail(EngineError::io(fmt::format(fmt::runtime(kSilentForeignDaemonCause), *silent_at_attach_)));
    }
  }
  // A caller that gave up waiting leaves the attempt to the next one.
  if (!attached && stop.stop_requested()) return;
  if (attached) {
    connection_ = std::move(*attached);
    state_ = State::Connected;
    // Each new connection has to prove itself again. The backoff is deliberately not reset here
    // but in `~Slot`; clearing the cause lets the same failure be announced again after a success.
    answered_ = false;
    last_cause_.clear();
    return;
  }
  const std::string cause = attached.error().message();
  log_info(kLogTarget, cause);
  attempt_failed(cause);
}

void DaemonHandle::attempt_failed(const std::string& cause) {
  state_ = State::Unreachable;
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(backoff_.failed(monotonic_now()));
  // The comparison leaves out the wait, so a cause that repeats while the waits grow from 1 s to 2
  // s to 4 s is printed once.
  if (cause != last_cause_) status_warning(daemon_unreachable_notice(cause, wait));
  last_cause_ = cause;
}

void DaemonHandle::connection_lost(const std::string& exit, State next) {
  connection_.reset();
  state_ = next;
  // `attempt_failed` overrides `next` with `Unreachable` and adds a wait. With no known exit, or
  // after a whole answered exchange, `next` stands and no wait is added.
  if (!exit.empty() && !answered_) attempt_failed(exit);
}

bool DaemonHandle::replace_silent_daemon(pid_t pid) {
  if (!ours_) {
    const auto notice = fmt::format(fmt::runtime(kSilentForeignDaemonNotice), pid);
    // Standard error gets the notice once while the pid stays the same, but each turn that meets
    // the silence is told.
    if (left_alone_said_ != pid) status_warning(notice);
    runtime::notify_turn(kDaemonNoticeKind, notice);
    left_alone_said_ = pid;
    left_alone_ = pid;
    return false;
  }
  if (!options_.kill_started_daemon) return false;
  const auto notice = fmt::format(fmt::runtime(kSilentDaemonNotice), pid);
  status_warning(notice);
  runtime::notify_turn(kDaemonNoticeKind, notice);
  // Leaves the handle without a connection; a caller in the middle of an exchange must reset the
  // state and connect again, as `silent_daemon` does.
  connection_.reset();
  options_.kill_started_daemon(pid);
  return true;
}

DaemonIoError DaemonHandle::explained(DaemonIoError error) {
  if (!ours_ || !options_.started_daemon_exit) return error;
  // The reaper learns of an exit a moment after the socket closed. A closed stream almost
  // surely means one; another failure (a reset, a frame that did not decode) only may.
  std::chrono::milliseconds wait(0);
  if (error.kind == DaemonIoError::Kind::UnexpectedEof) wait = std::chrono::seconds(2);
  if (error.kind == DaemonIoError::Kind::Other) wait = std::chrono::milliseconds(300);
  if (wait.count() == 0) return error;
  if (auto exit = options_.started_daemon_exit(wait)) error.message = *exit;
  return error;
}

// With a `silence_limit` of 60 s, a stated period of 30 s and three periods per silence, the bound
// is 90 s; a `frame_limit` of 80 s would cut it to 80 s. Without a connection or a stated period,
// the smaller of the two limits applies.
std::chrono::milliseconds DaemonHandle::silence_bound() const {
  auto bound = options_.silence_limit;
  if (connection_ && connection_->keep_alive_period()) {
    bound = std::max(bound, *connection_->keep_alive_period() * static_cast<long>(kKeepAlivesPerSilence));
  }
  return std::min(bound, options_.frame_limit);
}

std::chrono::milliseconds DaemonHandle::Slot::restart_wait() const {
  if (handle_->state_ != State::Unreachable) return std::chrono::milliseconds(0);
  // Rounded up, so that 0.4 ms left gives 1 ms and not a zero that would mean the attempt may be
  // made now.
  return std::chrono::ceil<std::chrono::milliseconds>(handle_->backoff_.remaining(monotonic_now()));
}

DaemonIo<void> DaemonHandle::Slot::write(const Request& request, std::stop_token stop) {
  auto written = noted(write_daemon_request(*handle_->connection_, request, FrameWait{handle_->silence_bound(), stop}));
  // Only a timeout goes on to the replacement. The request is not sent again on the new
  // connection; the caller still gets the error.
  if (written || written.error().kind != DaemonIoError::Kind::TimedOut) return written;
  return tl::unexpected(silent_daemon(std::move(written.error()), stop));
}

DaemonIo<void> DaemonHandle::Slot::write(const EncodedRequestBody& body, std::stop_token stop) {
  auto written = noted(write_daemon_request(*handle_->connection_, next_request_id(), body,
                                            FrameWait{handle_->silence_bound(), stop}));
  if (written || written.error().kind != DaemonIoError::Kind::TimedOut) return written;
  return tl::unexpected(silent_daemon(std::move(written.error()), stop));
}

DaemonIo<Response> DaemonHandle::Slot::read(std::stop_token stop) {
  // A daemon of an earlier release says nothing until it answers: only a generation is kept alive.
  const bool kept_alive = handle_->connection_->keep_alive_period().has_value();
  return bounded_read(kept_alive ? handle_->silence_bound() : handle_->options_.frame_limit, stop);
}

DaemonIo<Response> DaemonHandle::Slot::read_streamed(std::stop_token stop) {
  return bounded_read(handle_->silence_bound(), stop);
}

// Waits in two stages. With a bound of 60 s the first wait ends at 3 s, the turn is told, and the
// second wait takes the remaining 57 s before the daemon counts as silent. With a bound of 4 s the
// turn is told at 2 s.
DaemonIo<Response> DaemonHandle::Slot::bounded_read(std::chrono::milliseconds bound, std::stop_token stop) {
  auto& handle = *handle_;
  // Past this much silence the waiting turn is told, once for each silence.
  const auto tell_after = std::min<std::chrono::milliseconds>(kTurnToldAfter, bound / 2);
  auto heard_at = std::chrono::steady_clock::now();
  bool told = false;
  while (true) {
    const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - heard_at);
    auto wait = std::max(bound - silent, std::chrono::milliseconds(0));
    if (!told) wait = std::min(wait, std::max(tell_after - silent, std::chrono::milliseconds(0)));
    auto response = read_daemon_response(*handle.connection_, FrameWait{wait, stop});
    if (response) {
      heard_ = true;
      if (!std::holds_alternative<KeepAliveReply>(response->body)) return response;
      // A keep-alive starts the silence over, so an exchange may last far longer than `bound` as
      // long as these frames arrive.
      heard_at = std::chrono::steady_clock::now();
      told = false;
      continue;
    }
    if (response.error().kind != DaemonIoError::Kind::TimedOut) return noted(std::move(response));
    // `silent` was measured before the read, so the sum is where this wait was due to end: below
    // `bound` it was the shortened first stage, otherwise the whole bound has passed.
    if (!told && silent + wait < bound) {
      told = true;
      const auto pid = handle.peer_pid_;
      runtime::notify_turn(kDaemonNoticeKind,
                           fmt::format(fmt::runtime(handle.ours_ ? kDaemonWaitNotice : kForeignDaemonWaitNotice), pid,
                                       limit_seconds(tell_after), limit_seconds(bound)));
      continue;
    }
    return tl::unexpected(silent_daemon(
        {DaemonIoError::Kind::TimedOut, fmt::format("no reply from the daemon within {}", limit_seconds(bound))}, stop));
  }
}

DaemonIoError DaemonHandle::Slot::silent_daemon(DaemonIoError error, std::stop_token stop) {
  auto& handle = *handle_;
  const pid_t pid = handle.peer_pid_;
  if (handle.replace_silent_daemon(pid)) {
    // Makes `mark_daemon_unreachable` keep the new connection, and stops `~Slot` from crediting
    // the new daemon with frames that the old one sent.
    replaced_ = true;
    handle.state_ = State::Untried;
    handle.connect_locked(stop);
  }
  return error;
}

void DaemonHandle::Slot::mark_daemon_unreachable() {
  if (replaced_) return;
  // A cancelled exchange passes no exit and goes to `Untried`, so it can't count as a failed
  // start.
  handle_->connection_lost(cancelled_ ? std::string() : exit_, cancelled_ ? State::Untried : State::Unreachable);
}

DaemonHandle::Slot::~Slot() {
  // A moved-from slot has no `handle_`, hence the first test. This body still runs under the
  // permit, and `permit_`, declared after `handle_`, is released before the handle can go away.
  if (!handle_ || !heard_ || replaced_ || handle_->state_ != State::Connected || handle_->answered_) return;
  handle_->answered_ = true;
  handle_->backoff_.reset();
}

namespace {

ProcessSlot<DaemonHandle>& handle_slot() {
  static ProcessSlot<DaemonHandle> slot;
  return slot;
}

}  // namespace

std::shared_ptr<DaemonHandle> daemon_handle() {
  // This default has no `start_daemon` hook, so it can attach only to a daemon that already
  // listens.
  return handle_slot().get_or_install(
      [] { return std::make_shared<DaemonHandle>(DaemonHandleOptions{.only_when_enabled = true}); });
}

// An exchange in progress on the previous handle goes on undisturbed, since its `Slot` shares
// ownership of that handle.
std::shared_ptr<DaemonHandle> install_daemon_handle(std::shared_ptr<DaemonHandle> handle) {
  return handle_slot().install(std::move(handle));
}

}  // namespace corvane::daemon
