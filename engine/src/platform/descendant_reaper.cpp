#include "platform/descendant_reaper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

namespace corvane::platform {
namespace {

volatile std::sig_atomic_t g_stop_requested = 0;

void request_stop(int) { g_stop_requested = 1; }

// Writes "/proc/{pid}/task/{pid}/children" into `path` without formatting functions.
void children_path(pid_t pid, char (&path)[64]) {
  char digits[16];
  int count = 0;
  for (auto value = static_cast<unsigned long>(pid); count == 0 || value > 0; value /= 10) {
    digits[count++] = static_cast<char>('0' + value % 10);
  }
  std::size_t at = 0;
  auto put = [&](const char* text) {
    while (*text != '\0') path[at++] = *text++;
  };
  auto put_number = [&] {
    for (int i = count - 1; i >= 0; --i) path[at++] = digits[i];
  };
  put("/proc/");
  put_number();
  put("/task/");
  put_number();
  put("/children");
  path[at] = '\0';
}

// SIGKILLs every process this one has as a child now; the list may be cut short, which the
// caller's next round makes up for.
void kill_listed_children(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  long pid = 0;
  bool in_number = false;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
        in_number = true;
      } else if (in_number) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        pid = 0;
        in_number = false;
      }
    }
  }
  if (in_number) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::close(fd);
}

// Kills and reaps until no child is left. An orphan of a killed process becomes this
// process's child before that process's death is reported, so the next round finds it.
void end_every_descendant() {
  char path[64];
  children_path(::getpid(), path);
  for (;;) {
    kill_listed_children(path);
    int status = 0;
    if (::waitpid(-1, &status, 0) < 0 && errno == ECHILD) return;
  }
}

// Ends this process as the command ended; one stopped before it ended reads as killed.
[[noreturn]] void exit_like(int status, bool ended) {
  if (ended && WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int signal_number = ended && WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &fallback, nullptr);
  ::kill(::getpid(), signal_number);
  ::_exit(128 + signal_number);
}

}  // namespace

pid_t fork_under_reaper(int exec_status_fd) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return -1;
  // Installed before the fork, so a stop sent at once is not lost; the command's process puts
  // the default back.
  struct sigaction stop {};
  stop.sa_handler = request_stop;
  ::sigaction(SIGTERM, &stop, nullptr);
  pid_t command = ::fork();
  if (command == 0) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &plain, nullptr);
    return 0;
  }
  if (command < 0) return -1;
  // Only the command's process reports a failed exec; the parent reads until every copy closes.
  ::close(exec_status_fd);

  int status = 0;
  bool ended = false;
  while (g_stop_requested == 0) {
    pid_t reaped = ::waitpid(-1, &status, 0);
    if (reaped == command) {
      ended = true;
      break;
    }
    if (reaped < 0 && errno == ECHILD) break;
  }
  end_every_descendant();
  exit_like(status, ended);
}

}  // namespace corvane::platform
