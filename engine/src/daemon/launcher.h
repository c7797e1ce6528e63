#pragma once
// Starting the local model daemon when none answers on `daemon.sock`: the engine takes
// `daemon.lock`, spawns `corvane daemon` inside its OS enclosure (daemon/enclosure.h) with its
// output appended to `daemon.log`, waits up to 10 seconds for the socket (a try every 50 ms)
// and removes the lock once the socket answers. When another process holds the lock, it only
// waits for that process's daemon.
//
// The daemon is forked by one thread that lives as long as the engine and reaps the daemon
// through a pidfd when it exits: bubblewrap's --die-with-parent ties the daemon's life to that
// thread, so the daemon outlives whichever task asked for it and ends with the engine. The
// engine signals it only to replace it when it hangs (kill) and to stop it at the end of a run
// (so that it removes its own socket). Safe from any thread.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "daemon/request_bodies.h"
#include "platform/unix_socket.h"

namespace corvane::daemon {

// How the engine's daemon is launched.
struct DaemonLaunch {
  ResourceCaps caps;
  // After "daemon" on its command line ("--mock" runs the weightless engine).
  std::vector<std::string> extra_args;
  std::chrono::milliseconds socket_wait{std::chrono::seconds(10)};
  // The program run as "{executable} daemon"; none: this engine's own executable.
  std::optional<std::filesystem::path> executable;
};

inline constexpr std::string_view kSoftCapsNotice =
    "no OS sandbox backend (systemd-run/bwrap/sandbox-exec) \xe2\x80\x94 the model daemon runs with soft resource "
    "caps only.";

// Connects to `socket_path`, trying every 50 ms until `timeout` has passed (the last try may
// start just after it) or `stop` fires. Timed-out error: "daemon did not come up within the
// timeout".
Result<platform::UnixStream> wait_for_daemon_socket(const std::filesystem::path& socket_path,
                                                    std::chrono::milliseconds timeout, std::stop_token stop = {});

// Reads the daemon's settings by the daemon's rules first (daemon/daemon_settings.h), so that a
// refused value is warned of once on the engine's standard error. Spawns the daemon inside its enclosure, in a new session, stdin on the null device and its
// output appended to `daemon.log` in the runtime directory (the null device when the log
// cannot be opened), without the account key in its environment; returns its process id
// without waiting for it. Io error "spawn {program}: {system text}", or the folder the enclosure
// binds back that could not be created.
Result<pid_t> spawn_runtime_daemon(const DaemonLaunch& launch);

// The daemon handle's start hook: success when a daemon now answers on `socket_path` (ours, or
// one another process started). Before anything is started, the runtime directory is made
// (daemon/runtime_dir.h) and the socket path checked: "daemon socket {path}: File name too
// long", "…: Is a directory". Then the lock: "lock file {path}: {system text}", or, held by
// another process, "daemon socket {path}: no daemon answered within {} s while process {} holds
// {lock}". A daemon this call started that exits before it listens: "the local model daemon
// exited ({status or signal}) before it listened on {path} (its output is in {log})"; one that
// never listens: "daemon socket {path}: the daemon did not come up within {} s", and it is
// killed first (`kill_started_daemon`), so the next start never runs beside it.
Result<void> start_runtime_daemon(const std::filesystem::path& socket_path, std::stop_token stop,
                                  const DaemonLaunch& launch);

// How the daemon started last ended: "the local model daemon exited (signal {n})" (for a
// wrapped daemon also when the wrapper reports the signal as 128 + n) or "… (status {n})";
// waits up to `wait` for it, none while it runs (or when none was started).
std::optional<std::string> started_daemon_exit(std::chrono::milliseconds wait);

// The attach secret of the daemon this process started that `pid` is or runs below (inside its
// bubblewrap or user scope); none for any other process.
std::optional<std::string> started_daemon_secret(pid_t pid);

// Whether `pid` is a daemon this process started and that still runs, or runs below one (inside
// its bubblewrap or user scope).
bool is_started_daemon(pid_t pid);

// Kills the daemon this process started that `pid` is or runs below: SIGKILL to its whole process
// group (the enclosure's wrappers and the daemon, frozen or not), then waits a few seconds until it
// is reaped and `pid` itself has ended (its socket closed, so the next connect cannot reach it).
// Nothing for any other process.
void kill_started_daemon(pid_t pid);

// Asks every daemon this process started inside an enclosure (which ends with the engine) and
// that still runs to stop, at the end of the engine's run, so that each removes its socket and
// its lock itself: the one attached, and one spawned but not attached yet (the engine stopped while
// it started). SIGTERM goes to the daemon itself, found below its wrappers (looked for until the
// enclosure has forked it); waits up to `wait` for all of them to end, then kills whatever of
// them is still there (`kill_started_daemon`). Nothing for a daemon that runs unwrapped (it
// outlives the engine and leaves by its idle rule).
void stop_started_daemons(std::chrono::milliseconds wait);

}  // namespace corvane::daemon
