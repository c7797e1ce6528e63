#pragma once
// The one way the engine starts child processes: an argument vector (never a shell string
// built from input), an explicit environment, pipes for the standard streams, its own session
// and process group, and a time limit that kills the whole group. A run ends with its direct
// child: what is left of the child's process group then is killed, so a background process
// that keeps the output pipes open can neither hang the caller nor outlive the run.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/atomic_file.h"

namespace corvane::platform {

struct ProcessSpec {
  // argv[0] is the program: a path, or a bare name looked up on the PATH of `environment`.
  std::vector<std::string> argv;
  // "NAME=value" entries; the child sees exactly these.
  std::vector<std::string> environment;
  std::filesystem::path working_directory;  // empty: the engine's own
  bool new_session = true;                  // setsid(): the child leads its own process group
  // The child runs under a subreaper (descendant_reaper.h) that ends every descendant, also
  // those that left the process group, when the command ends or the child is stopped.
  bool reap_descendants = false;
  // >= 0: a descriptor the child gets as `kInheritedFd` (the caller keeps and closes its own);
  // every other descriptor of the engine stays closed to it.
  int inherited_fd = -1;
};

// The number a child sees `ProcessSpec::inherited_fd` under.
inline constexpr int kInheritedFd = 3;

// The engine's own environment as explicit entries, for callers that pass it on deliberately.
std::vector<std::string> current_environment();
// The same without the variables named in `names` (e.g. the account key, which no child
// started on someone else's behalf may see).
std::vector<std::string> current_environment_without(std::initializer_list<std::string_view> names);
// The same without every variable whose name begins with `prefix` (e.g. "CORVANE_": the
// engine's own settings and keys, for a child that is someone else's program).
std::vector<std::string> current_environment_without_prefix(std::string_view prefix);

// One write(2) to a child's standard input, whose reader may already be gone: the kernel's
// SIGPIPE is kept from ending the engine (the engine does not ignore it), so a closed pipe
// fails with EPIPE. Returns what write(2) returns, errno set on failure.
ssize_t write_to_child(int fd, std::string_view data);

// The fields of a /proc "stat" file (a process's, or one of its threads') after the command
// name, the state letter first; none when it cannot be read. The name is in parentheses and may
// hold blanks and parentheses itself, so the last ")" ends it.
std::optional<std::string> stat_fields_after_name(const std::filesystem::path& stat_file);
// The parent of a running process, from /proc/{pid}/stat; none when it has gone or cannot be
// read.
std::optional<pid_t> parent_pid(pid_t pid);
// The children of a running process (those any of its threads forked), from
// /proc/{pid}/task/*/children; none when it has gone.
std::vector<pid_t> child_pids(pid_t pid);
// The command line of a running process, from /proc/{pid}/cmdline; empty when it has gone (or
// is a zombie).
std::vector<std::string> process_command_line(pid_t pid);

// A started child with pipes to its standard streams. Owns the pipes; the destructor kills
// the child's process group and reaps it if it is still running. Not shared between threads
// except that `kill_group` may be called from any thread.
class ChildProcess {
 public:
  // Io errors: "spawn {program}: {system text}" when the program cannot be started.
  static Result<ChildProcess> spawn(const ProcessSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  void close_stdin();

  // SIGKILL to the whole process group (or the child alone without a new session); under a
  // subreaper, SIGTERM to the subreaper, which ends every descendant and then itself.
  void kill_group();
  // Whether the child has ended, without reaping it: until `wait`, its process id and its
  // process-group id stay reserved, so `kill_group` still reaches only what it started.
  bool has_exited() const;
  // Blocks until the child ends; returns its wait status.
  int wait();

 private:
  ChildProcess() = default;
  void release();

  pid_t pid_ = -1;
  bool own_group_ = true;
  bool under_reaper_ = false;
  bool reaped_ = false;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

// A started child its owner does not kill: it runs on when the handle goes, in its own session
// (`spec.new_session`), with its standard input on the null device and its output on the null
// device or a file the caller gives. Its exit is still reaped, through a pidfd: by `wait`, or,
// once the handle is dropped unreaped, by the engine's one reaper thread, so it never lingers
// as a zombie. Owned by one holder; not shared between threads.
class UnkilledChild {
 public:
  // The system's error when the program cannot be started (callers word their own message).
  // `output_fd` >= 0: the child's standard output and error (a log opened for appending);
  // the caller keeps its own descriptor.
  static OsResult<UnkilledChild> start(const ProcessSpec& spec, int output_fd = -1);

  UnkilledChild(UnkilledChild&& other) noexcept;
  UnkilledChild& operator=(UnkilledChild&& other) noexcept;
  // Hands a child that was not reaped yet to the reaper; never kills it.
  ~UnkilledChild();

  pid_t pid() const { return pid_; }
  // Becomes readable when the child exits; -1 once reaped or moved from.
  int pidfd() const { return pidfd_; }
  // Blocks until the child exits, reaps it and returns its wait status; none when `stop` is
  // requested first (the child runs on and stays this handle's to reap).
  std::optional<int> wait(std::stop_token stop = {});

 private:
  UnkilledChild(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;
};

struct RunOptions {
  std::optional<std::string> stdin_data;         // none: the child reads end of file at once
  std::chrono::milliseconds timeout{0};          // 0: no limit
  size_t max_output_bytes = 16 * 1024 * 1024;    // per stream; the rest is read and dropped
};

struct ProcessResult {
  std::optional<int> exit_code;  // set when the child exited normally
  std::optional<int> signal;     // set when a signal ended it
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;  // the direct child was still running at the deadline and was killed
  bool cancelled = false;
  bool output_truncated = false;
};

// Runs a child to completion, collecting its output. The run ends when the direct child has
// exited: what its pipes hold by then is read, and the rest of its process group is killed
// (a background process still holding the pipes is not waited for). A timeout or a stop
// request kills the whole process group and is reported in the result, not as an error;
// the output read until then is kept.
Result<ProcessResult> run_process(const ProcessSpec& spec, const RunOptions& options = {},
                                  std::stop_token stop = {});

}  // namespace corvane::platform
