#include "cli/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "core/status_line.h"

namespace corvane::cli {
namespace {

// A closed terminal (SIGHUP) and Ctrl-\ (SIGQUIT, whose default would dump the memory holding
// the account key) stop as a kill or Ctrl-C does: the turns in flight still finish.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Shared with the handler, so plain process-wide values: the pipe the handler writes the
// signal's number to, and how many signals came.
int signal_pipe[2] = {-1, -1};
std::atomic<int> signals_seen{0};

extern "C" void on_stop_signal(int number) {
  if (signals_seen.fetch_add(1) > 0) ::_exit(128 + number);
  const auto byte = static_cast<unsigned char>(number);
  const int saved = errno;
  (void)::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

void watch_signals(std::stop_source stop, const std::string& notice, std::stop_token own) {
  while (!own.stop_requested()) {
    pollfd waiting{signal_pipe[0], POLLIN, 0};
    if (::poll(&waiting, 1, 200) <= 0) continue;
    unsigned char byte = 0;
    if (::read(signal_pipe[0], &byte, 1) != 1) continue;
    status_line(notice);
    stop.request_stop();
    return;
  }
}

void set_action(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int number : kSignals) ::sigaction(number, &action, nullptr);
}

}  // namespace

StopOnSignals::StopOnSignals(std::stop_source stop, std::string notice) {
  signals_seen = 0;
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  watcher_ = runtime::spawn("stop-signals", {},
                            [stop = std::move(stop), notice = std::move(notice)](std::stop_token own) {
                              watch_signals(stop, notice, own);
                            });
  set_action(on_stop_signal);
}

StopOnSignals::~StopOnSignals() {
  if (signal_pipe[0] < 0) return;
  set_action(SIG_DFL);
  watcher_ = {};  // requests stop and joins
  ::close(signal_pipe[0]);
  ::close(signal_pipe[1]);
  signal_pipe[0] = signal_pipe[1] = -1;
}

}  // namespace corvane::cli
