#include "daemon/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/utf8_repair.h"
#include "daemon/conn.h"
#include "daemon/daemon_handle.h"
#include "daemon/daemon_settings.h"
#include "daemon/attach_secret.h"
#include "daemon/enclosure.h"
#include "daemon/runtime_dir.h"
#include "platform/child_reaper.h"
#include "platform/process.h"
#include "runtime/channel.h"
#include "runtime/turn_notices.h"

namespace corvane::daemon {
namespace {

constexpr auto kSocketTry = std::chrono::milliseconds(50);
constexpr std::string_view kLauncherLog = "corvane_engine::cli::lmd::client";

std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                  std::chrono::milliseconds(0));
}

// A daemon started and not reaped yet: the process spawned (the enclosure's outermost wrapper,
// or the daemon itself), which leads its own process group.
struct Running {
  pid_t pid = 0;
  bool wrapped = false;
  std::string program;  // the daemon's own first argument, before "daemon"
  std::string secret;   // what the daemon admits this engine by
};

struct SpawnRequest {
  platform::ProcessSpec spec;
  int output_fd = -1;
  bool wrapped = false;  // run inside an enclosure wrapper
  std::string program;
  std::string secret;
  std::promise<platform::OsResult<pid_t>> started;
};

// Bubblewrap (and a scope that runs it) ends with the daemon's own status, a signal's as 128
// plus the signal's number.
constexpr int kSignalStatusBase = 128;

std::string describe_exit(int wait_status, bool wrapped) {
  if (WIFSIGNALED(wait_status)) return fmt::format("the local model daemon exited (signal {})", WTERMSIG(wait_status));
  const int code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : wait_status;
  if (wrapped && code > kSignalStatusBase) {
    return fmt::format("the local model daemon exited (signal {})", code - kSignalStatusBase);
  }
  return fmt::format("the local model daemon exited (status {})", code);
}

// The one thread that forks daemons and reaps them. It lives until the engine's static objects
// are destroyed at exit; the daemons' bubblewrap then sees its parent gone and ends them.
class DaemonSpawner {
 public:
  DaemonSpawner() : thread_([this](std::stop_token stop) { run(stop); }) {}

  platform::OsResult<pid_t> spawn(platform::ProcessSpec spec, int output_fd, bool wrapped, std::string program,
                                  std::string secret) {
    auto request = std::make_shared<SpawnRequest>();
    request->spec = std::move(spec);
    request->output_fd = output_fd;
    request->wrapped = wrapped;
    request->program = std::move(program);
    request->secret = std::move(secret);
    auto started = request->started.get_future();
    if (!requests_.send(request)) return tl::unexpected(platform::OsError{ECANCELED});
    return started.get();
  }

  // The exit of the daemon started last, waiting up to `wait` for it to be reaped.
  std::optional<std::string> last_exit(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    exited_.wait_for(lock, wait, [this] { return last_.pid == 0 || last_.exit.has_value(); });
    return last_.exit;
  }

  std::vector<Running> running() {
    std::lock_guard lock(mutex_);
    return running_;
  }

  // Waits up to `wait` until the daemon started as `pid` has been reaped; false when it still runs.
  bool wait_reaped(pid_t pid, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return exited_.wait_for(lock, wait, [&] {
      return std::none_of(running_.begin(), running_.end(), [pid](const Running& run) { return run.pid == pid; });
    });
  }

 private:
  struct Started {
    pid_t pid = 0;
    bool wrapped = false;
    std::optional<std::string> exit;
  };

  void run(std::stop_token stop) {
    std::vector<platform::UnkilledChild> children;
    while (!stop.stop_requested()) {
      if (auto request = requests_.recv_for(std::chrono::milliseconds(100), stop)) {
        auto child = platform::UnkilledChild::start((*request)->spec, (*request)->output_fd);
        if (child) {
          {
            std::lock_guard lock(mutex_);
            last_ = Started{child->pid(), (*request)->wrapped, {}};
            running_.push_back({child->pid(), (*request)->wrapped, (*request)->program, (*request)->secret});
          }
          (*request)->started.set_value(child->pid());
          children.push_back(std::move(*child));
        } else {
          (*request)->started.set_value(tl::unexpected(child.error()));
        }
      }
      reap_exited(children);
    }
    requests_.close();
    while (auto request = requests_.try_recv()) (*request)->started.set_value(tl::unexpected(platform::OsError{ECANCELED}));
  }

  void reap_exited(std::vector<platform::UnkilledChild>& children) {
    std::erase_if(children, [this](platform::UnkilledChild& child) {
      pollfd exited{child.pidfd(), POLLIN, 0};
      if (::poll(&exited, 1, 0) <= 0) return false;
      const pid_t pid = child.pid();
      auto status = child.wait();
      if (status) log_info(kLauncherLog, fmt::format("daemon {} exited (wait status {})", pid, *status));
      {
        std::lock_guard lock(mutex_);
        std::erase_if(running_, [pid](const Running& run) { return run.pid == pid; });
        if (last_.pid == pid) last_.exit = describe_exit(status.value_or(0), last_.wrapped);
      }
      exited_.notify_all();
      return true;
    });
  }

  std::mutex mutex_;
  std::condition_variable exited_;
  Started last_;               // guarded by `mutex_`
  std::vector<Running> running_;  // guarded by `mutex_`: started and not reaped yet
  runtime::Channel<std::shared_ptr<SpawnRequest>> requests_;
  std::jthread thread_;  // last: started once the channel exists, joined before it goes
};

DaemonSpawner& spawner() {
  static DaemonSpawner instance;
  return instance;
}

}  // namespace

Result<platform::UnixStream> wait_for_daemon_socket(const std::filesystem::path& socket_path,
                                                    std::chrono::milliseconds timeout, std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto stream = platform::UnixStream::connect(socket_path);
    if (stream) return std::move(*stream);
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    if (woken.wait_for(lock, stop, kSocketTry, [] { return false; }); stop.stop_requested()) {
      return fail(EngineError::io("cancelled").with(EngineError::Cause::Cancelled));
    }
  }
  return fail(EngineError::io("daemon did not come up within the timeout").with(EngineError::Cause::TimedOut));
}

Result<pid_t> spawn_runtime_daemon(const DaemonLaunch& launch) {
  // The daemon reads its model settings too, but says a refused value only in its log: read by
  // the same rule here first, a refusal is said once where the user sees it.
  read_daemon_settings();
  const auto executable = launch.executable.value_or(daemon_executable());
  // The daemon admits only this engine: the secret reaches it through an inherited pipe.
  const std::string secret = new_attach_secret();
  auto secret_pipe = attach_secret_pipe(secret);
  if (!secret_pipe) return fail(EngineError::io(fmt::format("attach secret: {}", secret_pipe.error().text())));
  auto extra_args = launch.extra_args;
  extra_args.push_back(fmt::format("{}={}", kAttachSecretFlag, platform::kInheritedFd));
  const auto command = build_daemon_launch_command(launch.caps, executable, extra_args);
  if (command.soft_caps_only) status_warning(kSoftCapsNotice);
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (auto prepared = prepare_enclosure_mounts(enclosure_mounts(ec ? std::filesystem::path() : cwd, executable));
      !prepared) {
    return fail(prepared.error());
  }
  platform::ProcessSpec spec;
  spec.argv.push_back(command.program);
  spec.argv.insert(spec.argv.end(), command.args.begin(), command.args.end());
  // The daemon runs tools on the engine's behalf: it never sees the account key.
  spec.environment = platform::current_environment_without({"CORVANE_KEY"});
  spec.new_session = true;
  spec.inherited_fd = secret_pipe->get();
  const auto log_path = runtime_dir_path() / "daemon.log";
  const int log = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  // The daemon's first argument as its command line inside the enclosure spells it.
  auto pid = spawner().spawn(std::move(spec), log, !command.soft_caps_only, to_utf8_lossy(executable.string()),
                             secret);
  if (log >= 0) ::close(log);
  if (!pid) return fail(EngineError::io(fmt::format("spawn {}: {}", command.program, pid.error().text())));
  return *pid;
}

namespace {

EngineError socket_error(const std::filesystem::path& socket_path, int number) {
  return platform::OsError{number}.to_engine_error(
      fmt::format("daemon socket {}: {}", socket_path.string(), os_error_text(number)));
}

// What keeps any daemon from listening at `socket_path`, found before one is started: a path
// longer than a socket address holds, a folder in its place (a daemon replaces only a file), or
// a path the system cannot follow.
Result<void> check_socket_path(const std::filesystem::path& socket_path) {
  constexpr std::size_t kSocketPathMost = sizeof(sockaddr_un::sun_path) - 1;
  if (socket_path.native().size() > kSocketPathMost) return fail(socket_error(socket_path, ENAMETOOLONG));
  struct stat found {};
  if (::lstat(socket_path.c_str(), &found) != 0) {
    if (errno == ENOENT) return {};
    return fail(socket_error(socket_path, errno));
  }
  if (!S_ISDIR(found.st_mode)) return {};
  return fail(socket_error(socket_path, EISDIR));
}

// Waits for the socket as `wait_for_daemon_socket` does, giving up as soon as the daemon this
// engine just started has exited.
Result<void> wait_for_started_daemon(const std::filesystem::path& socket_path, std::chrono::milliseconds timeout,
                                     std::stop_token stop) {
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + timeout;
  bool told = false;
  while (true) {
    // A served turn that waits on this start past a few seconds is told so, once.
    if (!told && std::chrono::steady_clock::now() - started >= kTurnToldAfter) {
      told = true;
      runtime::notify_turn(kDaemonNoticeKind, fmt::format(fmt::runtime(kDaemonStartNotice),
                                                          limit_seconds(kTurnToldAfter), limit_seconds(timeout)));
    }
    auto answered = wait_for_daemon_socket(socket_path, std::min(left_until(deadline), std::chrono::milliseconds(500)), stop);
    if (answered) return {};
    if (answered.error().is(EngineError::Cause::Cancelled)) return fail(answered.error());
    if (auto exit = spawner().last_exit(std::chrono::milliseconds(0))) {
      return fail(EngineError::io(fmt::format("{} before it listened on {} (its output is in {})", *exit,
                                              socket_path.string(), (socket_path.parent_path() / "daemon.log").string())));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(EngineError::io(fmt::format("daemon socket {}: the daemon did not come up within {}",
                                              socket_path.string(), limit_seconds(timeout)))
                      .with(EngineError::Cause::TimedOut));
    }
  }
}

}  // namespace

Result<void> start_runtime_daemon(const std::filesystem::path& socket_path, std::stop_token stop,
                                  const DaemonLaunch& launch) {
  // Whatever keeps a daemon from starting is named here, with its path and the system's error,
  // rather than after the whole wait for a socket that cannot come.
  if (auto dir = ensure_runtime_dir(); !dir) return fail(dir.error());
  if (auto usable = check_socket_path(socket_path); !usable) return fail(usable.error());
  const auto lock_path = socket_path.parent_path() / "daemon.lock";
  const auto pid = static_cast<std::uint32_t>(::getpid());
  auto outcome = acquire_pid_lock_file(lock_path, pid);
  if (!outcome) return fail(outcome.error());
  if (!outcome->acquired()) {
    if (wait_for_daemon_socket(socket_path, launch.socket_wait, stop)) return {};
    return fail(EngineError::io(fmt::format("daemon socket {}: no daemon answered within {} while process {} holds {}",
                                            socket_path.string(), limit_seconds(launch.socket_wait),
                                            outcome->holder, lock_path.string())));
  }
  // Removes the lock on every road out: after a failure, and once the socket answers.
  PidFileGuard guard(lock_path, pid, std::move(outcome->lock));
  auto spawned = spawn_runtime_daemon(launch);
  if (!spawned) return fail(spawned.error());
  auto listening = wait_for_started_daemon(socket_path, launch.socket_wait, stop);
  // One that did not come up in time hangs (a frozen wrapper, a daemon stuck before it binds): it
  // is ended before the next start, so none is left beside the next one nor after the engine.
  if (!listening && listening.error().is(EngineError::Cause::TimedOut)) kill_started_daemon(*spawned);
  return listening;
}

std::optional<std::string> started_daemon_exit(std::chrono::milliseconds wait) { return spawner().last_exit(wait); }

namespace {

// The daemon this process started that `pid` is, or runs below (inside its bubblewrap or user
// scope): found up the parent chain.
std::optional<Running> started_daemon_of(pid_t pid) {
  const auto started = spawner().running();
  for (int depth = 0; pid > 1 && depth < 16; ++depth) {
    auto found = std::find_if(started.begin(), started.end(), [pid](const Running& run) { return run.pid == pid; });
    if (found != started.end()) return *found;
    auto parent = platform::parent_pid(pid);
    if (!parent) return std::nullopt;
    pid = *parent;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> started_daemon_secret(pid_t pid) {
  auto started = started_daemon_of(pid);
  if (!started) return std::nullopt;
  return started->secret;
}

namespace {

// Long enough for a stopped process to be killed and reaped; the reaper looks every 100 ms.
constexpr auto kKilledReapWait = std::chrono::seconds(5);

// Waits until the process `pidfd` watches has ended (its descriptors closed), up to `deadline`.
bool ended_by(int pidfd, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    pollfd ended{pidfd, POLLIN, 0};
    const int ready = ::poll(&ended, 1, static_cast<int>(left_until(deadline).count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// The daemon itself below the process this engine spawned for it (bubblewrap forks its init,
// which forks the daemon): the one whose command line is "{program} daemon …". None until the
// enclosure has forked it. The daemon's own children (tools it runs) are not looked into.
std::optional<pid_t> daemon_below(const Running& run) {
  std::vector<pid_t> pending{run.pid};
  for (int looked = 0; !pending.empty() && looked < 16; ++looked) {
    const pid_t pid = pending.back();
    pending.pop_back();
    const auto args = platform::process_command_line(pid);
    if (args.size() >= 2 && args[0] == run.program && args[1] == "daemon") return pid;
    for (pid_t child : platform::child_pids(pid)) pending.push_back(child);
  }
  return std::nullopt;
}

}  // namespace

bool is_started_daemon(pid_t pid) { return started_daemon_of(pid).has_value(); }

void kill_started_daemon(pid_t pid) {
  const auto started = started_daemon_of(pid);
  if (!started) return;
  const auto deadline = std::chrono::steady_clock::now() + kKilledReapWait;
  // Watched from before the kill: the daemon's socket stops accepting only once the daemon itself
  // has ended, which on a busy machine may come well after its wrapper is reaped (a process with a
  // model mapped takes a while to tear down). A connect before then reaches the dying daemon.
  const int daemon_ended = platform::open_pidfd(pid);
  // The whole group: the wrappers and the daemon (a frozen one too: SIGKILL needs no answer).
  ::kill(-started->pid, SIGKILL);
  ::kill(started->pid, SIGKILL);
  ::kill(pid, SIGKILL);
  const bool reaped = spawner().wait_reaped(started->pid, kKilledReapWait);
  const bool ended = daemon_ended < 0 || ended_by(daemon_ended, deadline);
  if (daemon_ended >= 0) ::close(daemon_ended);
  if (!reaped || !ended) {
    log_info(kLauncherLog, fmt::format("daemon {} was killed but not reaped within {}", started->pid,
                                       limit_seconds(kKilledReapWait)));
  }
}

namespace {

// Whether the process spawned as `run` still runs (is not reaped yet).
bool still_running(const Running& run) {
  const auto running = spawner().running();
  return std::any_of(running.begin(), running.end(), [&](const Running& other) { return other.pid == run.pid; });
}

}  // namespace

void stop_started_daemons(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // An unwrapped daemon outlives the engine and leaves by its own idle rule; other engines may
  // be using it.
  auto started = spawner().running();
  std::erase_if(started, [](const Running& run) { return !run.wrapped; });
  for (const Running& run : started) {
    // One spawned a moment ago may not have been forked inside its enclosure yet: looked for
    // until it shows, its wrapper ends, or the wait is over.
    auto daemon = daemon_below(run);
    while (!daemon && !spawner().wait_reaped(run.pid, std::min(kSocketTry, left_until(deadline))) &&
           std::chrono::steady_clock::now() < deadline) {
      daemon = daemon_below(run);
    }
    // The daemon itself, not its wrappers: bubblewrap ending first would take it down at once,
    // before it removed its socket and lock.
    if (daemon) ::kill(*daemon, SIGTERM);
  }
  for (const Running& run : started) (void)spawner().wait_reaped(run.pid, left_until(deadline));
  // Whatever did not end by then (a frozen daemon or wrapper, one that ignores the request) is
  // killed with its whole group, so that nothing this engine started outlives it.
  for (const Running& run : started) {
    if (still_running(run)) kill_started_daemon(run.pid);
  }
}

}  // namespace corvane::daemon
