#include "daemon/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "core/status_line.h"
#include "daemon/enclosure.h"
#include "daemon/runtime_dir.h"
#include "platform/process.h"
#include "runtime/channel.h"

namespace corvane::daemon {
namespace {

constexpr auto kSocketTry = std::chrono::milliseconds(50);
constexpr std::string_view kLauncherLog = "corvane_engine::cli::lmd::client";

struct SpawnRequest {
  platform::ProcessSpec spec;
  int output_fd = -1;
  std::promise<platform::OsResult<pid_t>> started;
};

// The one thread that forks daemons and reaps them. It lives until the engine's static objects
// are destroyed at exit; the daemons' bubblewrap then sees its parent gone and ends them.
class DaemonSpawner {
 public:
  DaemonSpawner() : thread_([this](std::stop_token stop) { run(stop); }) {}

  platform::OsResult<pid_t> spawn(platform::ProcessSpec spec, int output_fd) {
    auto request = std::make_shared<SpawnRequest>();
    request->spec = std::move(spec);
    request->output_fd = output_fd;
    auto started = request->started.get_future();
    if (!requests_.send(request)) return tl::unexpected(platform::OsError{ECANCELED});
    return started.get();
  }

 private:
  void run(std::stop_token stop) {
    std::vector<platform::UnkilledChild> children;
    while (!stop.stop_requested()) {
      if (auto request = requests_.recv_for(std::chrono::milliseconds(100), stop)) {
        auto child = platform::UnkilledChild::start((*request)->spec, (*request)->output_fd);
        if (child) {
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

  static void reap_exited(std::vector<platform::UnkilledChild>& children) {
    std::erase_if(children, [](platform::UnkilledChild& child) {
      pollfd exited{child.pidfd(), POLLIN, 0};
      if (::poll(&exited, 1, 0) <= 0) return false;
      if (auto status = child.wait()) {
        log_info(kLauncherLog, fmt::format("daemon {} exited (wait status {})", child.pid(), *status));
      }
      return true;
    });
  }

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
  const auto executable = launch.executable.value_or(daemon_executable());
  const auto command = build_daemon_launch_command(launch.caps, executable, launch.extra_args);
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
  const auto log_path = runtime_dir_path() / "daemon.log";
  const int log = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  auto pid = spawner().spawn(std::move(spec), log);
  if (log >= 0) ::close(log);
  if (!pid) return fail(EngineError::io(fmt::format("spawn {}: {}", command.program, pid.error().text())));
  return *pid;
}

bool start_runtime_daemon(const std::filesystem::path& socket_path, std::stop_token stop, const DaemonLaunch& launch) {
  const auto lock_path = socket_path.parent_path() / "daemon.lock";
  const auto pid = static_cast<std::uint32_t>(::getpid());
  auto outcome = acquire_pid_lock_file(lock_path, pid);
  if (!outcome) {
    log_info(kLauncherLog, outcome.error().message());
    return false;
  }
  if (!outcome->acquired()) return wait_for_daemon_socket(socket_path, launch.socket_wait, stop).has_value();
  // Removes the lock on every road out: after a failure, and once the socket answers.
  PidFileGuard guard(lock_path, pid, std::move(outcome->lock));
  if (auto dir = ensure_runtime_dir(); !dir) {
    log_info(kLauncherLog, dir.error().message());
    return false;
  }
  auto spawned = spawn_runtime_daemon(launch);
  if (!spawned) {
    log_info(kLauncherLog, spawned.error().message());
    return false;
  }
  auto answered = wait_for_daemon_socket(socket_path, launch.socket_wait, stop);
  if (!answered) log_info(kLauncherLog, answered.error().message());
  return answered.has_value();
}

}  // namespace corvane::daemon
