#pragma once
// The engine's one connection to the local model daemon, kept in a slot that one exchange
// holds at a time. The slot is `Untried` until a caller's attempt, which connects to
// `daemon.sock` in the runtime directory (starting a daemon when nobody listens, through the
// `start_daemon` hook that the daemon's launcher installs) and attaches: the slot is then
// `Connected`, or, when any step fails, `Unreachable`. A caller whose exchange broke (I/O
// error, a bad or unexpected frame, a time limit) marks the slot `Unreachable` before letting
// go; an `error` answer ends only its own exchange and the connection stays.
//
// `Unreachable` lasts until the next caller finds the restart backoff elapsed: the slot is
// `Untried` again and the whole road runs once more (lock, enclosure, spawn, attach). A failed
// attempt makes the next one wait (1 s doubling to 60 s); a broken exchange or a daemon found
// gone between two exchanges does not, so a daemon that died is started again by the next
// caller, unless it died before it answered one whole exchange: that counts as a failed start.
// The waits start over only once a new daemon has answered a whole exchange (an attach alone
// does not count), so a daemon that dies right after every start is started again no faster
// than the doubling waits allow. Each failed attempt's cause is one warning line on
// standard error, the first time and whenever it changes.
//
// The peer of every fresh connection is checked: a process of another user is refused; a
// daemon this engine did not start is used, and said so once.
//
// Every frame wait of an exchange is bounded on silence: the engine takes keep-alives, so the
// daemon says it still works in any exchange that takes longer than its keep-alive period (a
// generation, a model load, an embedding batch, a tool's run), and every exchange, streamed or
// of one answer, is bounded by the same `silence_limit`, never below three of the keep-alive
// periods the daemon stated at its attach. A daemon of an earlier release states none and keeps
// only a generation alive: its one-answer exchanges keep the looser `frame_limit`. A daemon that
// stays silent that long, or does not answer an attach, hangs (stopped, deadlocked, swapped
// out): one this engine started is killed, said once, and started again at once; one it did not
// start is left alone, and said so. A turn that waits on a silent daemon past a few seconds, and
// one whose daemon is replaced or left alone, is told so on its frames (runtime/turn_notices.h).
// The handle is shared behind a `shared_ptr`; every member is safe from any thread.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "daemon/conn.h"
#include "daemon/daemon_settings.h"
#include "runtime/fair_semaphore.h"
#include "runtime/retry_backoff.h"

namespace corvane::daemon {

struct DaemonHandleOptions {
  // Where `daemon.sock` lives; none: the runtime directory, resolved anew at every connect
  // (CORVANE_RUNTIME_DIR, else "runtime" under the engine home).
  std::optional<std::filesystem::path> runtime_dir;
  // The whole attach handshake.
  std::chrono::milliseconds attach_limit{std::chrono::seconds(10)};
  // One frame of an exchange: writing the request, or waiting for the next reply.
  std::chrono::milliseconds frame_limit{std::chrono::seconds(kMostSilenceSecs)};
  // The next frame of any exchange (at most `frame_limit`): the daemon sends a keep-alive every
  // keep-alive period while it works, so silence this long means it hangs (the serve boot sets it
  // from daemon/daemon_settings.h). Never below three of the periods the daemon states.
  std::chrono::milliseconds silence_limit{std::chrono::seconds(kDefaultSilenceSecs)};
  ResourceCaps caps;
  // The endpoints ("host:port") the daemon may reach for this engine; none: the default
  // egress allowlist (the API host and the catalogue's endpoints), computed at the attempt.
  std::optional<std::vector<std::string>> endpoint_hosts;
  // Starts a daemon that listens on the given socket path; success when one now should, else
  // the cause (naming the path and the system's error). Set by the serve boot
  // (daemon/launcher.h); tests set their own.
  std::function<Result<void>(const std::filesystem::path& socket_path, std::stop_token stop)> start_daemon;
  // Whether a process id (as this process sees it) is the daemon `start_daemon` started or runs
  // inside it; unset: every daemon counts as ours.
  std::function<bool(pid_t pid)> started_daemon_is;
  // How the daemon `start_daemon` started last ended ("the local model daemon exited (signal
  // 9)"), waiting up to the given time for it to be known; none while it runs.
  std::function<std::optional<std::string>(std::chrono::milliseconds wait)> started_daemon_exit;
  // Kills the daemon `start_daemon` started that the process `pid` (as this process sees it)
  // runs in, with everything in its enclosure, and waits until it is gone. Set by the serve boot
  // (daemon/launcher.h); unset: a daemon that hangs is not replaced.
  std::function<void(pid_t pid)> kill_started_daemon;
  // Whether the daemon is used only when this process's egress policy says so (`lmd_enabled`):
  // otherwise a caller gets no connection, no attempt is made and no notice is printed. The
  // engine's handles set it; tests that talk to a fake daemon leave it off.
  bool only_when_enabled = false;
};

// The socket path for `options` ("daemon.sock" in the runtime directory).
std::filesystem::path daemon_socket_path(const DaemonHandleOptions& options);

class DaemonHandle : public std::enable_shared_from_this<DaemonHandle> {
 public:
  class Slot;

  explicit DaemonHandle(DaemonHandleOptions options = {});
  DaemonHandle(const DaemonHandle&) = delete;
  DaemonHandle& operator=(const DaemonHandle&) = delete;

  enum class State { Untried, Connected, Unreachable };

  // The slot, held until the returned guard is destroyed; the first call makes the one
  // attempt. None only when `stop` fired while waiting. The handle must be owned by a
  // shared_ptr.
  std::optional<Slot> ensure_daemon_connected(std::stop_token stop);

  const DaemonHandleOptions& options() const { return options_; }

 private:
  // The permit of the one exchange at a time. A served turn that waits for it past a few seconds
  // (another call's long exchange, a daemon being started) is told so once.
  std::optional<runtime::FairSemaphore::Permit> take_turn(std::stop_token stop);
  void connect_locked(std::stop_token stop);
  // A failed attempt: the slot is `Unreachable` until the backoff's next wait has passed, and
  // the cause is said when it changed.
  void attempt_failed(const std::string& cause);
  // The connection is lost (its daemon `exit`, when known): a daemon that ended before it
  // answered one whole exchange counts as a failed start.
  void connection_lost(const std::string& exit, State next);
  Result<std::unique_ptr<DaemonConnection>> attach_locked(std::stop_token stop);
  // The daemon `pid` did not answer in time. Ours: killed and said ("stopped answering; starting
  // it again", on standard error once and to the waiting turn), true; the caller starts it again.
  // Another's: said to be left alone, false.
  bool replace_silent_daemon(pid_t pid);
  // How long the connected daemon may stay silent in an exchange: `silence_limit`, never below
  // three of the keep-alive periods it stated, at most `frame_limit`.
  std::chrono::milliseconds silence_bound() const;
  // The cause of a broken exchange: the exit of the daemon this engine started, when that is
  // what ended it, else `error` as it came.
  DaemonIoError explained(DaemonIoError error);

  const DaemonHandleOptions options_;
  runtime::FairSemaphore turn_{1};
  // ---- only touched by the holder of `turn_` ----
  State state_ = State::Untried;
  std::unique_ptr<DaemonConnection> connection_;  // set exactly while Connected
  bool ours_ = false;                             // the connected daemon is the one the hook started
  pid_t peer_pid_ = 0;                            // of the connected daemon, as this process sees it
  bool answered_ = false;                         // the connected daemon answered a whole exchange
  std::optional<pid_t> silent_at_attach_;         // set by an attach the daemon `pid` did not answer
  pid_t left_alone_said_ = 0;                     // the daemon last said to be left alone
  std::optional<pid_t> left_alone_;               // a daemon of another that the last attempt found silent
  runtime::RetryBackoff backoff_ = runtime::child_restart_backoff();
  std::string last_cause_;  // of the last failed attempt announced; empty after a success
};

// The warning printed when a daemon this engine started hangs and is replaced.
inline constexpr std::string_view kSilentDaemonNotice =
    "the local model daemon (pid {}) stopped answering; starting it again";
// The warning printed when a daemon this engine did not start does not answer.
inline constexpr std::string_view kSilentForeignDaemonNotice =
    "the local model daemon (pid {}) does not answer; this engine did not start it, so it is left alone";
// The cause of a failed attempt that found such a daemon silent.
inline constexpr std::string_view kSilentForeignDaemonCause =
    "the local model daemon (pid {}), which this engine did not start, does not answer; it is left alone";
// What a turn that waits on a silent daemon is told, after a few seconds: the pid, the silence so
// far and the whole bound.
inline constexpr std::string_view kDaemonWaitNotice =
    "waiting for the local model daemon (pid {}): no answer for {}; it is started again if it stays silent for {}";
inline constexpr std::string_view kForeignDaemonWaitNotice =
    "waiting for the local model daemon (pid {}): no answer for {}; this engine did not start it, so the call "
    "ends if it stays silent for {}";
// The warning printed when a daemon states a keep-alive period longer than a third of this
// engine's silence limit: the pid, the period, the bound taken and the engine's own setting.
inline constexpr std::string_view kLongerSilenceNotice =
    "the local model daemon (pid {}) says it still works every {}; its silence is taken for a hang after {}, not {}";
// What a turn that waits for another call's exchange with the daemon (or for its start) is told.
inline constexpr std::string_view kDaemonBusyNotice =
    "waiting for the local model daemon: another call has used it for {} (or it is being started)";
// What a turn that waits for a daemon to come up is told, after a few seconds: the wait so far and
// how long it waits in all before the daemon is ended.
inline constexpr std::string_view kDaemonStartNotice =
    "waiting for the local model daemon to come up ({} so far); it is ended and started again if it does not "
    "within {}";
// After this much waiting on the daemon a served turn is told.
inline constexpr std::chrono::milliseconds kTurnToldAfter{3000};
// The kind of the notice frames a turn is told of its daemon with.
inline constexpr std::string_view kDaemonNoticeKind = "daemon";

// The warning printed when an attempt to reach the daemon fails, the first time and whenever
// the cause changes: "{cause} — local models and tool actions are refused until the daemon
// answers; the first call after {wait} tries again".
std::string daemon_unreachable_notice(std::string_view cause, std::chrono::milliseconds wait);

inline constexpr std::string_view kForeignDaemonNotice =
    "attached to a local model daemon this engine did not start (pid {}); its enclosure is not checked, and it "
    "admits any process of this user (not only this engine)";

// Exclusive use of the daemon connection for one exchange. Moved, never copied.
class DaemonHandle::Slot {
 public:
  Slot(Slot&&) noexcept = default;
  Slot& operator=(Slot&&) noexcept = default;

  // False when the daemon is unreachable in this process.
  bool has_connection() const { return handle_->connection_ != nullptr; }
  DaemonHandle::State state() const { return handle_->state_; }
  // Why the last attempt to start or reach the daemon failed; empty once one succeeded.
  const std::string& unreachable_cause() const { return handle_->last_cause_; }
  // The daemon this engine did not start that the last attempt found silent (and left alone);
  // none when the daemon is one this engine starts again.
  std::optional<pid_t> silent_daemon_left_alone() const { return handle_->left_alone_; }
  // How long until the next attempt to start or reach the daemon may be made (zero when it may
  // be made now).
  std::chrono::milliseconds restart_wait() const;
  std::uint64_t next_request_id() { return handle_->connection_->take_request_id(); }

  // Frame operations bounded by the daemon's silence bound; they need a connection. A failure
  // the daemon's exit explains says so ("the local model daemon exited (signal 9)"). A daemon of
  // ours that stays silent is replaced (killed and started again) before one returns the time
  // limit's error; one of another is said to be left alone.
  DaemonIo<void> write(const Request& request, std::stop_token stop);
  // Writes a request whose body was encoded before the slot was taken, with the next id.
  DaemonIo<void> write(const EncodedRequestBody& body, std::stop_token stop);
  // The answer of a one-answer exchange, keep-alives skipped.
  DaemonIo<Response> read(std::stop_token stop);
  // The next frame of a streamed exchange (keep-alives skipped; a generation's empty pieces are
  // handed on).
  DaemonIo<Response> read_streamed(std::stop_token stop);

  // The exchange broke: closes the connection and makes the slot `Unreachable`; the next holder
  // starts the road again as soon as the backoff allows (a broken exchange adds no wait, but a
  // daemon that exited before it answered an exchange is a failed start). An exchange its caller
  // cancelled (a stop request ended a wait) is no fault of
  // the daemon: the connection, out of step now, is closed and the next holder attaches anew. A
  // daemon replaced for its silence left a new connection in the slot, which stays.
  void mark_daemon_unreachable();

  // A holder that read a frame and kept the connection in step saw the daemon answer: the first
  // such exchange of a new daemon starts the restart waits over.
  ~Slot();

 private:
  friend class DaemonHandle;
  Slot(std::shared_ptr<DaemonHandle> handle, runtime::FairSemaphore::Permit permit)
      : handle_(std::move(handle)), permit_(std::move(permit)) {}

  // The next frame other than a keep-alive, waiting at most `bound` of silence.
  DaemonIo<Response> bounded_read(std::chrono::milliseconds bound, std::stop_token stop);
  // A frame operation that met the silence bound: the daemon is replaced (ours) or said to be
  // left alone; `error` is what the operation returns.
  DaemonIoError silent_daemon(DaemonIoError error, std::stop_token stop);

  // Passes a frame operation's result on, noting an operation its stop request ended.
  template <typename T>
  DaemonIo<T> noted(DaemonIo<T> result) {
    if (result) return result;
    if (result.error().kind == DaemonIoError::Kind::Cancelled) {
      cancelled_ = true;
      return result;
    }
    const std::string as_it_came = result.error().message;
    auto error = handle_->explained(std::move(result.error()));
    if (error.message != as_it_came) exit_ = error.message;
    return tl::unexpected(std::move(error));
  }

  std::shared_ptr<DaemonHandle> handle_;
  runtime::FairSemaphore::Permit permit_;
  bool cancelled_ = false;  // a frame operation of this holder ended by its stop request
  bool replaced_ = false;   // the daemon was replaced for its silence during this holder's exchange
  bool heard_ = false;      // a frame was read
  std::string exit_;        // how the daemon ended, when that is what broke a frame operation
};

// The engine's handle: the one installed, else one with the default options built on first use.
std::shared_ptr<DaemonHandle> daemon_handle();
// Installs the engine's handle (the serve boot: with the launcher's hook and the attach's
// endpoint hosts; tests: a fresh one); none goes back to the default. Returns the previous.
std::shared_ptr<DaemonHandle> install_daemon_handle(std::shared_ptr<DaemonHandle> handle);

}  // namespace corvane::daemon
