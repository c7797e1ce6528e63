#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "platform/child_reaper.h"
#include "platform/descendant_reaper.h"

extern char** environ;

namespace corvane::platform {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string lookup_path_value(const std::vector<std::string>& environment) {
  for (const auto& entry : environment) {
    if (entry.rfind("PATH=", 0) == 0) return entry.substr(5);
  }
  return "/usr/local/bin:/usr/bin:/bin";
}

// Resolves a bare program name against PATH before fork, so the child only calls execve.
std::string resolve_program(const std::string& program, const std::vector<std::string>& environment) {
  // An empty name is no program: looked up, it would match the PATH directories themselves.
  if (program.empty() || program.find('/') != std::string::npos) return program;
  std::string path = lookup_path_value(environment);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty PATH entry means the current directory.
    std::filesystem::path directory = end > start ? std::filesystem::path(path.substr(start, end - start)) : ".";
    std::string candidate = (directory / program).string();
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

struct Pipe {
  int read = -1;
  int write = -1;
};

bool make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read = fds[0];
  p.write = fds[1];
  return true;
}

// Marks every descriptor from `first` on to be closed on exec, so a child gets only the ones it
// is given: a descriptor some library or the engine's own parent left inheritable (a socket, a
// lock, a pipe) must not reach a command or the enclosed daemon. `open_max` is read before the
// fork, for kernels without close_range's close-on-exec form.
void close_on_exec_from(int first, int open_max) {
  if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = first; fd < open_max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void child_exec(const ProcessSpec& spec, const std::string& program, char* const* argv, char* const* envp,
                             int in, int out, int err, int status_fd, int open_max) {
  // Only async-signal-safe calls from here on.
  // The status pipe moves out of the way of the handed descriptor.
  if (spec.inherited_fd >= 0 && status_fd == kInheritedFd) status_fd = ::fcntl(status_fd, F_DUPFD_CLOEXEC, kInheritedFd + 1);
  if (spec.new_session) ::setsid();
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  close_on_exec_from(spec.inherited_fd >= 0 ? kInheritedFd + 1 : STDERR_FILENO + 1, open_max);
  if (spec.inherited_fd == kInheritedFd) {
    ::fcntl(kInheritedFd, F_SETFD, 0);
  } else if (spec.inherited_fd >= 0) {
    ::dup2(spec.inherited_fd, kInheritedFd);  // the copy is not closed on exec
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) ::sigaction(s, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!spec.working_directory.empty() && ::chdir(spec.working_directory.c_str()) != 0) {
    int e = errno;
    (void)!::write(status_fd, &e, sizeof e);
    ::_exit(127);
  }
  if (spec.reap_descendants && fork_under_reaper(status_fd) < 0) {
    int e = errno;
    (void)!::write(status_fd, &e, sizeof e);
    ::_exit(127);
  }
  ::execve(program.c_str(), argv, envp);
  int e = errno;
  (void)!::write(status_fd, &e, sizeof e);
  ::_exit(127);
}

// Starts `spec` (whose argv is not empty) with `in`, `out` and `err` as its standard streams;
// the caller keeps and closes its own descriptors. The child's process id, or the errno of
// what failed, the child's exec included (that child is reaped here).
tl::expected<pid_t, int> fork_exec(const ProcessSpec& spec, int in, int out, int err) {
  std::string program = resolve_program(spec.argv.front(), spec.environment);
  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : spec.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  struct rlimit files {};
  const int open_max = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < (1u << 20)
                           ? static_cast<int>(files.rlim_cur)
                           : 1 << 20;
  Pipe status;
  if (!make_pipe(status)) return tl::unexpected(errno);
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    close_fd(status.read);
    close_fd(status.write);
    return tl::unexpected(e);
  }
  if (pid == 0) child_exec(spec, program, argv.data(), envp.data(), in, out, err, status.write, open_max);

  close_fd(status.write);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(status.read, &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close_fd(status.read);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int ignored;
    ::waitpid(pid, &ignored, 0);
    return tl::unexpected(child_errno);
  }
  return pid;
}

// One output pipe of a run and the text collected from it.
struct OutputReader {
  int fd;
  std::string& sink;
  bool open = true;

  // One read; end of file or a failure closes the stream. False when nothing was there yet.
  bool take(size_t max_bytes, bool& truncated) {
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (n <= 0) {
      open = false;
      return true;
    }
    size_t room = max_bytes > sink.size() ? max_bytes - sink.size() : 0;
    if (static_cast<size_t>(n) > room) truncated = true;
    sink.append(buffer, std::min(room, static_cast<size_t>(n)));
    return true;
  }

  // Reads what the pipe holds now without waiting for writers that are still alive. Bounded,
  // so a writer outside the killed group cannot keep it going.
  void drain(size_t max_bytes, bool& truncated) {
    if (!open) return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (int reads = 0; open && reads < 1024; ++reads) {
      if (!take(max_bytes, truncated)) return;
    }
  }
};

// A descriptor that becomes readable when the child ends, so the poll loop wakes at once
// instead of at its next interval. None (-1) on kernels without pidfd_open.
class ExitNotifier {
 public:
  explicit ExitNotifier(pid_t pid) : fd_(open_pidfd(pid)) {}
  ~ExitNotifier() {
    if (fd_ >= 0) ::close(fd_);
  }
  ExitNotifier(const ExitNotifier&) = delete;
  ExitNotifier& operator=(const ExitNotifier&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::vector<std::string> current_environment_without(std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (std::string& entry : current_environment()) {
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    bool dropped = false;
    for (std::string_view n : names) dropped = dropped || name == n;
    if (!dropped) out.push_back(std::move(entry));
  }
  return out;
}

// The signal is blocked on this thread for the write, and the one the write raised is taken
// back before unblocking.
ssize_t write_to_child(int fd, std::string_view data) {
  sigset_t pipe_only, previous, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t written = ::write(fd, data.data(), data.size());
  int saved = errno;
  if (written < 0 && saved == EPIPE && !was_pending) {
    timespec no_wait{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return written;
}

std::vector<std::string> current_environment_without_prefix(std::string_view prefix) {
  std::vector<std::string> out;
  for (std::string& entry : current_environment()) {
    if (std::string_view(entry).substr(0, entry.find('=')).rfind(prefix, 0) != 0) out.push_back(std::move(entry));
  }
  return out;
}

Result<ChildProcess> ChildProcess::spawn(const ProcessSpec& spec) {
  if (spec.argv.empty()) return fail(EngineError::validation("spawn: empty argument vector"));
  const std::string& name = spec.argv.front();

  Pipe in, out, err;
  auto cleanup = [&] {
    for (Pipe* p : {&in, &out, &err}) {
      close_fd(p->read);
      close_fd(p->write);
    }
  };
  if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) {
    int e = errno;
    cleanup();
    return fail(EngineError::io(fmt::format("spawn {}: {}", name, os_error_text(e))));
  }

  auto pid = fork_exec(spec, in.read, out.write, err.write);
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  if (!pid) {
    cleanup();
    return fail(EngineError::io(fmt::format("spawn {}: {}", name, os_error_text(pid.error()))));
  }

  ChildProcess child;
  child.pid_ = *pid;
  child.own_group_ = spec.new_session;
  child.under_reaper_ = spec.reap_descendants;
  child.stdin_fd_ = in.write;
  child.stdout_fd_ = out.read;
  child.stderr_fd_ = err.read;
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    under_reaper_ = other.under_reaper_;
    reaped_ = std::exchange(other.reaped_, true);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  if (pid_ > 0 && !reaped_) {
    kill_group();
    wait();
  }
  pid_ = -1;
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

void ChildProcess::kill_group() {
  if (pid_ <= 0 || reaped_) return;
  if (under_reaper_) {
    // A SIGKILL would take the subreaper before it ended what escaped the group.
    ::kill(pid_, SIGTERM);
    return;
  }
  if (own_group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

bool ChildProcess::has_exited() const {
  if (pid_ <= 0 || reaped_) return true;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    // Anything but an interruption means there is no child left to wait for.
    if (errno != EINTR) return true;
  }
  return info.si_pid != 0;
}

int ChildProcess::wait() {
  int status = 0;
  if (pid_ <= 0 || reaped_) return status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status;
}

OsResult<UnkilledChild> UnkilledChild::start(const ProcessSpec& spec, int output_fd) {
  if (spec.argv.empty()) return tl::unexpected(OsError{EINVAL});
  int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_device < 0) return tl::unexpected(OsError{errno});
  const int output = output_fd >= 0 ? output_fd : null_device;
  auto pid = fork_exec(spec, null_device, output, output);
  ::close(null_device);
  if (!pid) return tl::unexpected(OsError{pid.error()});
  int pidfd = open_pidfd(*pid);
  if (pidfd < 0) {
    // Without a pidfd nothing would reap it: the start fails rather than leave a zombie.
    int e = errno;
    ::kill(*pid, SIGKILL);
    int ignored;
    ::waitpid(*pid, &ignored, 0);
    return tl::unexpected(OsError{e});
  }
  return UnkilledChild(*pid, pidfd);
}

UnkilledChild::UnkilledChild(UnkilledChild&& other) noexcept { *this = std::move(other); }

UnkilledChild& UnkilledChild::operator=(UnkilledChild&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
  }
  return *this;
}

UnkilledChild::~UnkilledChild() { release(); }

void UnkilledChild::release() {
  if (pidfd_ >= 0) reap_when_exited(pid_, pidfd_);
  pid_ = -1;
  pidfd_ = -1;
}

std::optional<int> UnkilledChild::wait(std::stop_token stop) {
  while (pidfd_ >= 0 && !stop.stop_requested()) {
    pollfd exited{pidfd_, POLLIN, 0};
    // The interval bounds how late a stop request is seen.
    if (::poll(&exited, 1, 100) <= 0) continue;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    close_fd(pidfd_);
    pid_ = -1;
    return status;
  }
  return std::nullopt;
}

Result<ProcessResult> run_process(const ProcessSpec& spec, const RunOptions& options, std::stop_token stop) {
  auto spawned = ChildProcess::spawn(spec);
  if (!spawned) return fail(spawned.error());
  ChildProcess& child = *spawned;
  ProcessResult result;

  std::string_view input = options.stdin_data ? std::string_view(*options.stdin_data) : std::string_view();
  if (input.empty()) child.close_stdin();
  if (child.stdin_fd() >= 0) ::fcntl(child.stdin_fd(), F_SETFL, O_NONBLOCK);

  OutputReader out{child.stdout_fd(), result.stdout_text};
  OutputReader err{child.stderr_fd(), result.stderr_text};
  ExitNotifier exit_notifier(child.pid());
  auto deadline = std::chrono::steady_clock::now() + options.timeout;

  while (true) {
    // Checked first, so a child that ended just as the deadline came is not "timed out".
    if (child.has_exited()) break;
    if (stop.stop_requested()) {
      result.cancelled = true;
      break;
    }
    // Without an exit notifier the loop must look at the child often.
    int wait_ms = exit_notifier.fd() >= 0 ? 100 : 10;
    if (options.timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<int64_t>(left.count(), wait_ms));
    }
    pollfd fds[4];
    nfds_t count = 0;
    int out_slot = -1, err_slot = -1, in_slot = -1;
    if (out.open) out_slot = static_cast<int>(count), fds[count++] = {out.fd, POLLIN, 0};
    if (err.open) err_slot = static_cast<int>(count), fds[count++] = {err.fd, POLLIN, 0};
    if (child.stdin_fd() >= 0) in_slot = static_cast<int>(count), fds[count++] = {child.stdin_fd(), POLLOUT, 0};
    if (exit_notifier.fd() >= 0) fds[count++] = {exit_notifier.fd(), POLLIN, 0};
    int ready = ::poll(fds, count, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (out_slot >= 0 && fds[out_slot].revents) out.take(options.max_output_bytes, result.output_truncated);
    if (err_slot >= 0 && fds[err_slot].revents) err.take(options.max_output_bytes, result.output_truncated);
    if (in_slot >= 0 && fds[in_slot].revents) {
      ssize_t n = write_to_child(child.stdin_fd(), input);
      if (n > 0) input.remove_prefix(static_cast<size_t>(n));
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) child.close_stdin();
    }
  }

  // Whatever is left of the group goes now: after a normal exit that is only background
  // processes the child left behind; at the deadline or on a stop, the child as well. Killing
  // first bounds the drain below, and what the pipes already hold stays readable.
  child.close_stdin();
  child.kill_group();
  out.drain(options.max_output_bytes, result.output_truncated);
  err.drain(options.max_output_bytes, result.output_truncated);
  int status = child.wait();
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::optional<std::string> stat_fields_after_name(const std::filesystem::path& stat_file) {
  std::ifstream stat(stat_file);
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) return std::nullopt;
  return line.substr(name_end + 2);
}

std::optional<pid_t> parent_pid(pid_t pid) {
  // "{state} {ppid} ...".
  const auto fields = stat_fields_after_name("/proc/" + std::to_string(pid) + "/stat");
  char state = 0;
  long parent = 0;
  if (!fields || std::sscanf(fields->c_str(), "%c %ld", &state, &parent) != 2) return std::nullopt;
  return static_cast<pid_t>(parent);
}

std::vector<pid_t> child_pids(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream listed(task.path() / "children");
    for (pid_t child = 0; listed >> child;) children.push_back(child);
  }
  return children;
}

std::vector<std::string> process_command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

}  // namespace corvane::platform
