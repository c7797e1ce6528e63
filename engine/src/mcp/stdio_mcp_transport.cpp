#include "mcp/stdio_mcp_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "platform/process.h"
#include "runtime/stoppable_sleep.h"

namespace corvane::mcp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kStdioLog = "corvane_engine::mcp::stdio";
// How often a wait looks at its stop token.
constexpr int kPollSliceMs = 100;
constexpr std::size_t kStderrLineCap = 4096;
constexpr std::size_t kStderrReadBytes = 65536;
constexpr std::size_t kStderrLinesPerMinute = 100;
constexpr auto kExitGrace = std::chrono::seconds(2);
// How long a child whose output ended may take to exit on its own before it is killed.
constexpr auto kReapGrace = std::chrono::milliseconds(500);
constexpr auto kCancelNoticeWait = std::chrono::milliseconds(1000);

}  // namespace

// A server's standard error as the log sees it, whichever child wrote it: each line a debug
// record, at most `kStderrLinesPerMinute` a minute, the rest counted and said once the minute
// is over or the child is gone. Nothing is formatted while the log keeps no debug records.
// Shared by the watches of the server's children; safe from any thread.
class StdioMcpTransport::StderrLog {
 public:
  explicit StderrLog(std::string server) : server_(std::move(server)) {}

  void line(std::string_view text) {
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex_);
      if (now - window_start_ >= std::chrono::minutes(1)) {
        say_dropped_locked();
        window_start_ = now;
        logged_ = 0;
      }
      if (logged_ >= kStderrLinesPerMinute) {
        ++dropped_;
        return;
      }
      ++logged_;
    }
    if (!log_level_wanted(LogLevel::Debug)) return;
    log_record(LogLevel::Debug, kStdioLog, fmt::format("[mcp] {} stderr: {}", server_, text));
  }

  void say_dropped() {
    std::lock_guard lock(mutex_);
    say_dropped_locked();
  }

 private:
  void say_dropped_locked() {
    if (dropped_ > 0 && log_level_wanted(LogLevel::Debug)) {
      log_record(LogLevel::Debug, kStdioLog,
                 fmt::format("[mcp] {} stderr: {} more lines in a minute were not logged", server_, dropped_));
    }
    dropped_ = 0;
  }

  const std::string server_;
  std::mutex mutex_;
  Clock::time_point window_start_ = Clock::now();  // guarded by mutex_
  std::size_t logged_ = 0;                         // guarded by mutex_; lines logged in the window
  std::size_t dropped_ = 0;                        // guarded by mutex_; lines counted, not yet said
};

namespace {

// Watches one child until the thread is stopped: reads its standard error in large pieces into
// the log, and calls `gone` once when its standard output is closed (the child ended; what it
// wrote before stays readable for a request). A pipe is watched only for its close, never read.
template <typename Log>
void watch_child(std::stop_token stop, int stdout_fd, int stderr_fd, std::shared_ptr<Log> log,
                 std::function<void()> gone) {
  std::string line;
  std::vector<char> buffer(kStderrReadBytes);
  auto flush = [&] {
    if (!line.empty()) log->line(line);
    line.clear();
  };
  pollfd watched[2] = {{stderr_fd, POLLIN, 0}, {stdout_fd, 0, 0}};
  while (!stop.stop_requested() && (watched[0].fd >= 0 || watched[1].fd >= 0)) {
    int ready = ::poll(watched, 2, kPollSliceMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (watched[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      watched[1].fd = -1;
      gone();
    }
    if (watched[0].revents == 0) continue;
    ssize_t n = ::read(stderr_fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      watched[0].fd = -1;
      continue;
    }
    for (std::string_view rest(buffer.data(), static_cast<std::size_t>(n)); !rest.empty();) {
      std::size_t end = rest.find('\n');
      std::string_view piece = rest.substr(0, end);
      if (line.size() < kStderrLineCap) line.append(piece.substr(0, kStderrLineCap - line.size()));
      if (end == std::string_view::npos) break;
      flush();
      rest.remove_prefix(end + 1);
    }
  }
  flush();
  log->say_dropped();
}

// Which of a wait's ends came: nothing yet, the time limit or the caller's stop.
enum class WaitEnd { Ready, TimedOut, Cancelled };

// Waits until `fd` is ready for `events`, in slices, so the stop token and the deadline are
// both heard.
WaitEnd wait_ready(int fd, short events, Clock::time_point deadline, const std::stop_token& stop) {
  while (true) {
    if (stop.stop_requested()) return WaitEnd::Cancelled;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return WaitEnd::TimedOut;
    pollfd watched{fd, events, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, kPollSliceMs)));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return WaitEnd::Ready;
  }
}

EngineError timed_out(std::string_view method, std::chrono::milliseconds limit) {
  return EngineError::io(fmt::format("mcp stdio {}: timed out after {} s", method,
                                     std::chrono::duration_cast<std::chrono::seconds>(limit).count()))
      .with(EngineError::Cause::TimedOut);
}

EngineError cancelled(std::string_view method) {
  return EngineError::io(fmt::format("mcp stdio {}: cancelled", method)).with(EngineError::Cause::Cancelled);
}

// Whether `line` answers the request `id`: the server's own messages (they carry "method")
// and replies to other ids are not.
bool answers(const json::Value& line, std::uint64_t id) {
  if (!line.is_object()) return true;
  if (line.contains("method")) return false;
  auto found = line.find("id");
  return found == line.end() || *found == json::Value(id);
}

// The child's input broke or its output ended: it is gone (cause Unreachable).
EngineError child_gone(std::string message) {
  return EngineError::io(std::move(message)).with(EngineError::Cause::Unreachable);
}

// "status N" for an exit, "signal N" for a child a signal ended.
std::string exit_text(int wait_status) {
  if (WIFSIGNALED(wait_status)) return fmt::format("signal {}", WTERMSIG(wait_status));
  return fmt::format("status {}", WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : wait_status);
}

std::int64_t whole_seconds_up(Clock::duration wait) {
  return std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(wait).count());
}

// Writes all of `line` by the deadline. Not cancellable: half a line would leave the child's
// input unreadable, so only the time limit ends a write (and the child with it).
Result<void> write_line(int fd, std::string_view line, Clock::time_point deadline, std::string_view method,
                        std::chrono::milliseconds limit) {
  if (fd < 0) return fail(EngineError::io("stdio stdin closed"));
  while (!line.empty()) {
    if (wait_ready(fd, POLLOUT, deadline, {}) == WaitEnd::TimedOut) return fail(timed_out(method, limit));
    ssize_t n = platform::write_to_child(fd, line);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return fail(child_gone(fmt::format("stdio write: {}", os_error_text(n < 0 ? errno : EPIPE))));
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// The live part of the transport: one running child and what belongs to it.
struct StdioMcpTransport::Child {
  platform::ChildProcess process;
  std::string pending;      // bytes read past the last line taken
  std::size_t scanned = 0;  // bytes of `pending` known to hold no line feed
  std::uint64_t next_id = 1;
  bool initialized = false;
  std::jthread watch;

  explicit Child(platform::ChildProcess started) : process(std::move(started)) {}
  ~Child() {
    process.kill_group();
    watch = {};  // stops and joins the watch before the pipes close
  }

  std::uint64_t take_id() {
    std::uint64_t id = next_id;
    if (next_id != std::numeric_limits<std::uint64_t>::max()) ++next_id;
    return id;
  }
};

// One request's hold on the exchange: the child it talks to, its deadline and stop token.
struct StdioMcpTransport::Exchange {
  std::shared_ptr<Child> child;
  std::string_view method;
  Clock::time_point deadline;
  std::stop_token stop;
  std::size_t server_requests = 0;  // the server's requests answered so far in this call
};

StdioMcpTransport::StdioMcpTransport(std::string command, std::vector<std::string> args,
                                     std::optional<std::string> cwd, StdioLimits limits, std::string server,
                                     McpEra era)
    : command_(std::move(command)),
      args_(std::move(args)),
      cwd_(std::move(cwd)),
      limits_(limits),
      server_(server.empty() ? command_ : std::move(server)),
      handshake_(era != McpEra::Stateless),
      stderr_log_(std::make_shared<StderrLog>(server_)) {}

StdioMcpTransport::~StdioMcpTransport() {
  // Nothing may start a child while the last one is let go.
  keeper_.request_stop();
  if (keeper_.joinable()) keeper_.join();
  std::shared_ptr<Child> child;
  {
    std::lock_guard lock(child_mutex_);
    child = std::move(child_);
  }
  if (!child) return;
  // A polite end first: a server that sees its input close may tidy up and leave.
  child->process.close_stdin();
  const auto give_up = Clock::now() + kExitGrace;
  while (!child->process.has_exited() && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void StdioMcpTransport::shutdown() {
  std::shared_ptr<Child> child;
  {
    std::lock_guard lock(child_mutex_);
    child = std::move(child_);
    restart_.reset();
    restart_pending_ = false;
    gone_.reset();
  }
  if (child) child->process.kill_group();
}

std::optional<int> StdioMcpTransport::child_pid() const {
  std::lock_guard lock(child_mutex_);
  if (!child_) return std::nullopt;
  return child_->process.pid();
}

void StdioMcpTransport::retire(const std::shared_ptr<Child>& child) {
  {
    std::lock_guard lock(child_mutex_);
    if (child_ == child) child_.reset();
  }
  child->process.kill_group();
}

EngineError StdioMcpTransport::give_up(Exchange& exchange, std::uint64_t id) {
  // The server may stop its work; its late reply, if any, carries this id and is passed over.
  // Told within a second or not at all: the caller is not kept waiting on a full pipe.
  if (exchange.method != kMethodInitialize) {
    const std::string line = json::to_compact(cancelled_notification(id, "the caller stopped waiting")) + "\n";
    (void)write_line(exchange.child->process.stdin_fd(), line, Clock::now() + kCancelNoticeWait, kMethodCancelled,
                     kCancelNoticeWait);
  }
  return cancelled(exchange.method);
}

EngineError StdioMcpTransport::exited(const std::shared_ptr<Child>& gone) {
  bool current = false;
  {
    std::lock_guard lock(child_mutex_);
    current = child_ == gone;
    if (current) child_.reset();
  }
  Child& child = *gone;
  // Its output ended, so it is leaving; a moment to do so on its own keeps its own status.
  const auto give_up = Clock::now() + kReapGrace;
  while (!child.process.has_exited() && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  child.process.kill_group();
  const std::string text = fmt::format("MCP server '{}' exited ({})", server_, exit_text(child.process.wait()));
  // A child shut down or retired meanwhile went by the engine's own hand: nothing restarts it.
  if (!current) return EngineError::io(text).with(EngineError::Cause::Unreachable);
  std::string said;
  {
    std::lock_guard lock(child_mutex_);
    restart_.failed(Clock::now());
    down_reason_ = text;
    restart_pending_ = true;
    keeper_wake_.notify_all();
    said = fmt::format("{}; {}", text, restart_wait_text());
  }
  log_warn(kStdioLog, said);
  return EngineError::io(text).with(EngineError::Cause::Unreachable);
}

std::string StdioMcpTransport::restart_wait_text() const {
  return fmt::format("starts again in {} s", whole_seconds_up(restart_.remaining(Clock::now())));
}

void StdioMcpTransport::note_gone(std::weak_ptr<Child> child) {
  std::lock_guard lock(child_mutex_);
  gone_ = std::move(child);
  keeper_wake_.notify_all();
}

void StdioMcpTransport::keep_running(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::shared_ptr<Child> gone;
    Clock::duration wait{};
    {
      std::unique_lock lock(child_mutex_);
      keeper_wake_.wait(lock, stop, [&] { return !gone_.expired() || restart_pending_; });
      if (stop.stop_requested()) return;
      gone = std::exchange(gone_, {}).lock();
      wait = restart_.remaining(Clock::now());
    }
    if (gone) {
      // A child that ended while no request used it: said and reaped now, not by the next call.
      const auto turn = exchange_turn_.acquire(stop);
      if (!turn) return;
      bool current = false;
      {
        std::lock_guard lock(child_mutex_);
        current = child_ == gone;
      }
      if (current) (void)exited(gone);
      continue;
    }
    if (!runtime::sleep_unless_stopped(std::chrono::ceil<std::chrono::milliseconds>(wait), stop)) return;
    const auto turn = exchange_turn_.acquire(stop);
    if (!turn) return;
    {
      std::lock_guard lock(child_mutex_);
      if (!restart_pending_ || child_) {
        restart_pending_ = false;  // shut down meanwhile, or a request started one
        continue;
      }
      if (!restart_.due(Clock::now())) continue;
      restart_pending_ = false;
    }
    restart(stop);
  }
}

void StdioMcpTransport::restart(std::stop_token stop) {
  auto child = ensure_spawned();
  if (!child) {
    std::string said;
    {
      std::lock_guard lock(child_mutex_);
      restart_pending_ = true;
      said = fmt::format("MCP server '{}' could not start again: {}; {}", server_, child.error().message(),
                         restart_wait_text());
    }
    log_warn(kStdioLog, said);
    return;
  }
  Exchange exchange{*child, kMethodInitialize, Clock::now() + limits_.request_timeout, stop};
  auto ready = ensure_initialized(exchange);
  if (ready) {
    log_info(kStdioLog, fmt::format("MCP server '{}' started again", server_));
    return;
  }
  if (ready.error().is(EngineError::Cause::Unreachable)) {
    (void)exited(*child);
    return;
  }
  // A server that does not finish its handshake is not kept: the next try gets a new one.
  retire(*child);
  if (stop.stop_requested()) return;
  std::string said;
  {
    std::lock_guard lock(child_mutex_);
    restart_.failed(Clock::now());
    down_reason_ = fmt::format("MCP server '{}' did not start: {}", server_, ready.error().message());
    restart_pending_ = true;
    said = fmt::format("{}; {}", down_reason_, restart_wait_text());
  }
  log_warn(kStdioLog, said);
}

Result<std::shared_ptr<StdioMcpTransport::Child>> StdioMcpTransport::ensure_spawned() {
  {
    std::lock_guard lock(child_mutex_);
    if (child_) return child_;
    if (!restart_.due(Clock::now())) {
      return fail(EngineError::io(fmt::format("{}; {}", down_reason_, restart_wait_text()))
                      .with(EngineError::Cause::Unreachable));
    }
  }
  platform::ProcessSpec spec;
  spec.argv.push_back(command_);
  spec.argv.insert(spec.argv.end(), args_.begin(), args_.end());
  spec.environment = platform::current_environment_without_prefix("CORVANE_");
  if (cwd_) spec.working_directory = *cwd_;
  auto started = platform::ChildProcess::spawn(spec);
  if (!started) {
    std::lock_guard lock(child_mutex_);
    restart_.failed(Clock::now());
    down_reason_ = started.error().message();  // "spawn {command}: {system text}"
    return fail(started.error());
  }
  ::fcntl(started->stdin_fd(), F_SETFL, ::fcntl(started->stdin_fd(), F_GETFL) | O_NONBLOCK);
  auto child = std::make_shared<Child>(std::move(*started));
  child->watch = std::jthread(watch_child<StderrLog>, child->process.stdout_fd(), child->process.stderr_fd(), stderr_log_,
                              [this, weak = std::weak_ptr<Child>(child)] { note_gone(weak); });
  std::lock_guard lock(child_mutex_);
  child_ = child;
  if (!keeper_.joinable()) keeper_ = std::jthread([this](std::stop_token stop) { keep_running(std::move(stop)); });
  return child;
}

Result<std::shared_ptr<StdioMcpTransport::Child>> StdioMcpTransport::spawned_by(std::string_view method,
                                                                                Clock::time_point deadline,
                                                                                const std::stop_token& stop) {
  Clock::duration wait{};
  {
    std::lock_guard lock(child_mutex_);
    if (child_) return child_;
    wait = restart_.remaining(Clock::now());
  }
  // A server back within the call's own limit serves it: the caller waits, the exchange held,
  // and starts it when the wait is over (the keeper then finds it running).
  if (wait > Clock::duration::zero() && Clock::now() + wait < deadline &&
      !runtime::sleep_unless_stopped(std::chrono::ceil<std::chrono::milliseconds>(wait), stop)) {
    return fail(cancelled(method));
  }
  return ensure_spawned();
}

Result<void> StdioMcpTransport::ensure_initialized(Exchange& exchange) {
  if (exchange.child->initialized || !handshake_) return {};
  auto answered = request(exchange, kMethodInitialize, initialize_params());
  // An error reply does not stop the handshake; a broken exchange or a version this client does
  // not speak does.
  if (!answered && answered.error().kind() != EngineError::Kind::Ai) return fail(answered.error());
  if (answered) {
    if (auto version = negotiated_version(*answered); !version) {
      return fail(EngineError::ai(fmt::format("mcp stdio initialize: {}", version.error().message())));
    }
  }
  const std::string notification = json::to_compact(mcp_notification(kMethodInitialized)) + "\n";
  auto written = write_line(exchange.child->process.stdin_fd(), notification, exchange.deadline, kMethodInitialized,
                            limits_.request_timeout);
  if (!written) return fail(written.error());
  exchange.child->initialized = true;
  return {};
}

EngineError StdioMcpTransport::oversized(Exchange& exchange, std::string_view method) {
  // Whatever else the child sends is not a line any client should hold: it goes.
  retire(exchange.child);
  return EngineError::io(fmt::format("mcp stdio {}: reply exceeds 16 MiB", method));
}

Result<json::Value> StdioMcpTransport::request(Exchange& exchange, std::string_view method, json::Value params) {
  Child& child = *exchange.child;
  const std::uint64_t id = child.take_id();
  const std::string line = json::to_compact(mcp_request(id, method, std::move(params))) + "\n";
  auto written = write_line(child.process.stdin_fd(), line, exchange.deadline, method, limits_.request_timeout);
  if (!written) return fail(written.error());

  const int fd = child.process.stdout_fd();
  if (fd < 0) return fail(EngineError::io("stdio stdout closed"));
  char buffer[65536];
  while (true) {
    std::size_t end = child.pending.find('\n', child.scanned);
    if (end == std::string::npos) {
      child.scanned = child.pending.size();
      if (child.pending.size() > limits_.max_line_bytes) return fail(oversized(exchange, method));
      switch (wait_ready(fd, POLLIN, exchange.deadline, exchange.stop)) {
        case WaitEnd::TimedOut: return fail(timed_out(method, limits_.request_timeout));
        case WaitEnd::Cancelled: return fail(give_up(exchange, id));
        case WaitEnd::Ready: break;
      }
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return fail(EngineError::io(fmt::format("stdio read: {}", os_error_text(errno))));
      if (n > 0) {
        child.pending.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // The child closed its output: it is gone, and half a line is no reply.
      return fail(child_gone("stdio EOF"));
    }
    if (end > limits_.max_line_bytes) return fail(oversized(exchange, method));
    std::string taken = child.pending.substr(0, end);
    child.pending.erase(0, std::min(end + 1, child.pending.size()));
    child.scanned = 0;
    if (auto fault = utf8_fault_description(taken)) return fail(EngineError::io(fmt::format("stdio read: {}", *fault)));
    auto reply = json::parse(taken);
    if (!reply) return fail(reply.error());
    // A server that asks something waits for the answer: it gets one, then the wait goes on.
    if (auto answer = answer_server_request(*reply)) {
      if (++exchange.server_requests > limits_.max_server_requests) {
        // It waits for an answer it will not get: what it sends next answers nothing either.
        retire(exchange.child);
        return fail(too_many_server_requests("stdio", method, limits_.max_server_requests));
      }
      auto written = write_line(child.process.stdin_fd(), json::to_compact(*answer) + "\n", exchange.deadline, method,
                                limits_.request_timeout);
      if (!written) return fail(written.error());
      continue;
    }
    if (!answers(*reply, id)) continue;
    if (const json::Value* error = json::member(*reply, "error")) {
      return fail(EngineError::ai(fmt::format("mcp stdio {}: rpc error: {}", method, json::to_compact(*error))));
    }
    return reply_result(*reply);
  }
}

Result<json::Value> StdioMcpTransport::rpc(std::string_view method, json::Value params, std::stop_token stop) {
  const auto turn = exchange_turn_.acquire(stop);
  if (!turn) return fail(cancelled(method));
  const auto deadline = Clock::now() + limits_.request_timeout;
  auto child = spawned_by(method, deadline, stop);
  if (!child) return fail(child.error());
  Exchange exchange{*child, method, deadline, stop};
  if (!handshake_) params = with_stateless_meta(std::move(params));
  auto ready = ensure_initialized(exchange);
  auto result = ready ? request(exchange, method, std::move(params)) : Result<json::Value>(fail(ready.error()));
  if (result) {
    std::lock_guard lock(child_mutex_);
    restart_.reset();
    return result;
  }
  // A child that let its time run out is not trusted with the next request: a new one serves it.
  if (result.error().is(EngineError::Cause::TimedOut)) retire(*child);
  if (result.error().is(EngineError::Cause::Unreachable)) return fail(exited(*child));
  return result;
}

}  // namespace corvane::mcp
