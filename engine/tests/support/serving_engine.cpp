/*
 * Runs the engine as a child process and collects its output while the test goes on. A reader
 * thread splits both pipes into lines under a mutex and signals a condition variable, on which the
 * waiting methods sleep. Stopping kills the process group, reaps the child and joins the reader,
 * in that order.
 */
#include "support/serving_engine.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "support/build_paths.h"

namespace corvane::testing {

// The reader thread holds a plain reference to this state, so it must stay at one address and
// outlive the thread; stop joins the reader before the state is released.
struct ServingEngine::State {
  std::optional<platform::ChildProcess> child;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> out_lines;
  std::vector<std::string> err_lines;
  bool streams_closed = false;
  // Set once the child has been reaped, so that stop does not wait for it a second time.
  std::optional<int> wait_status;
  std::thread reader;
};

namespace {

// Reads both pipes to their end, splitting them into lines.
void read_streams(ServingEngine::State& state, int out_fd, int err_fd) {
  // Bytes after the last newline, kept per stream until the rest of the line arrives.
  std::string pending[2];
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        // poll ignores negative descriptors, so a finished stream drops out while the other is
        // still read.
        fds[i].fd = -1;
        --open;
        continue;
      }
      pending[i].append(buffer, static_cast<size_t>(n));
      // Taken only after the read, so callers copying the lines never wait on pipe input.
      std::lock_guard lock(state.mutex);
      auto& lines = i == 0 ? state.out_lines : state.err_lines;
      // With "ab" pending and "c\nd\ne" read, this stores "abc" and "d" and keeps "e".
      for (size_t end; (end = pending[i].find('\n')) != std::string::npos;) {
        lines.push_back(pending[i].substr(0, end));
        pending[i].erase(0, end + 1);
      }
      state.changed.notify_all();
    }
  }
  std::lock_guard lock(state.mutex);
  for (int i = 0; i < 2; ++i) {
    if (!pending[i].empty()) (i == 0 ? state.out_lines : state.err_lines).push_back(pending[i]);
  }
  // Set under the same lock that stores the unterminated last lines, so whoever sees it true also
  // sees the complete output.
  state.streams_closed = true;
  state.changed.notify_all();
}

}  // namespace

ServingEngine::ServingEngine(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                             const std::filesystem::path& working_directory)
    : state_(std::make_shared<State>()) {
  platform::ProcessSpec spec;
  spec.argv.push_back(corvane_binary().string());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // A PATH among the settings replaces the default one (the first of two would win).
  const bool own_path = std::any_of(environment.begin(), environment.end(),
                                    [](const std::string& setting) { return setting.starts_with("PATH="); });
  if (!own_path) spec.environment = {"PATH=/usr/bin:/bin"};
  spec.environment.insert(spec.environment.end(), environment.begin(), environment.end());
  spec.working_directory = working_directory;
  auto child = platform::ChildProcess::spawn(spec);
  if (!child) throw std::runtime_error(child.error().display());
  state_->child.emplace(std::move(*child));
  state_->child->close_stdin();
  // Started last, as it needs the child's descriptors; a failed spawn throws before there is a
  // thread to join.
  state_->reader = std::thread(read_streams, std::ref(*state_), state_->child->stdout_fd(), state_->child->stderr_fd());
}

ServingEngine::~ServingEngine() { stop(); }

pid_t ServingEngine::pid() const { return state_->child->pid(); }

std::vector<std::string> ServingEngine::stderr_lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->err_lines;
}

std::vector<std::string> ServingEngine::stdout_lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->out_lines;
}

// Each wake searches all lines from the first, so text printed before the call counts. A partial
// line is not seen until its newline or the end of the stream.
bool ServingEngine::wait_for_stderr(const std::string& text, std::chrono::steady_clock::duration limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] {
    for (const auto& line : state_->err_lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

std::optional<int> ServingEngine::wait_exit(std::chrono::steady_clock::duration limit) {
  {
    // Waiting for the streams first means that the output lists are complete when an exit code is
    // returned.
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, limit, [&] { return state_->streams_closed; })) return std::nullopt;
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A process can close its output before it ends, so the exit itself is polled separately.
  while (!state_->child->has_exited()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int status = state_->child->wait();
  state_->wait_status = status;
  return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

void ServingEngine::stop() {
  if (!state_ || !state_->child) return;
  // Killing the whole group also ends descendants in it that hold the pipes open; the reader then
  // reaches end of file and the join below can return.
  state_->child->kill_group();
  if (!state_->wait_status) state_->wait_status = state_->child->wait();
  if (state_->reader.joinable()) state_->reader.join();
}

}  // namespace corvane::testing
