/*
 * Keeps two process-wide channels, status lines and log records, each with a mutex and an optional
 * capture buffer that takes the output while it is engaged. Status lines go through `emit`, which
 * stores the line or writes it to standard error while still holding the lock. Log records are
 * tested against their capture under the lock and reach the sink only after it is released. The
 * capture classes hold no data of their own, so captures do not nest: the first one destroyed ends
 * capture for the whole process.
 */
#include "core/fd_io.h"
#include "core/status_line.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <set>

#include "core/process_slot.h"

namespace corvane {
namespace {

constexpr std::string_view kYellowBullet = "\x1b[33m\xe2\x80\xa2\x1b[0m ";
constexpr std::string_view kRedBullet = "\x1b[31m\xe2\x80\xa2\x1b[0m ";

// No vector means lines are written out; an empty vector means a capture is running and has
// collected nothing yet.
struct StatusState {
  std::mutex lock;
  std::optional<std::vector<std::string>> captured;
};

StatusState& status_state() {
  static StatusState state;
  return state;
}

void emit(std::string line) {
  StatusState& state = status_state();
  std::lock_guard guard(state.lock);
  if (state.captured) {
    state.captured->push_back(std::move(line));
    return;
  }
  line += '\n';
  write_all_fd(STDERR_FILENO, line);
}

struct LogState {
  std::mutex lock;
  std::optional<std::vector<LogEntry>> captured;  // guarded by `lock`
  ProcessSlot<LogSink> sink;  // filled at boot by config/engine_log.cpp `install_engine_log`
};

LogState& log_state() {
  // Never destroyed: threads that flush at exit still log.
  static auto* state = new LogState();
  return *state;
}

}  // namespace

void status_line(std::string_view message) { emit("corvane: " + std::string(message)); }
void status_warning(std::string_view message) { emit(std::string(kYellowBullet) + "corvane: " + std::string(message)); }
void status_warning_once(std::string_view message) {
  static std::mutex lock;
  static std::set<std::string, std::less<>> given;
  {
    // Held only for the lookup, so this lock and the one in `emit` are never held together.
    std::lock_guard guard(lock);
    if (!given.emplace(message).second) return;
  }
  status_warning(message);
}
void status_error(std::string_view message) { emit(std::string(kRedBullet) + "corvane: " + std::string(message)); }
void status_raw(std::string_view line) { emit(std::string(line)); }

ScopedStatusCapture::ScopedStatusCapture() {
  std::lock_guard guard(status_state().lock);
  status_state().captured.emplace();
}

ScopedStatusCapture::~ScopedStatusCapture() {
  std::lock_guard guard(status_state().lock);
  status_state().captured.reset();
}

// Returns a copy, so other threads may go on adding lines while the caller reads.
std::vector<std::string> ScopedStatusCapture::lines() const {
  std::lock_guard guard(status_state().lock);
  return status_state().captured.value_or(std::vector<std::string>{});
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  LogState& state = log_state();
  {
    std::lock_guard guard(state.lock);
    if (state.captured) {
      state.captured->push_back({level, std::string(target), std::string(message)});
      return;
    }
  }
  // A sink that calls `log_record` from `write` would lock the same non-recursive mutex twice if
  // it were still held.
  if (auto sink = state.sink.get()) sink->write({level, std::string(target), std::string(message)});
}

bool log_level_wanted(LogLevel level) {
  LogState& state = log_state();
  {
    std::lock_guard guard(state.lock);
    // A capture keeps records of every level, so the sink is not asked.
    if (state.captured) return true;
  }
  auto sink = state.sink.get();
  return sink != nullptr && sink->wants(level);
}

void install_log_sink(std::shared_ptr<LogSink> sink) { log_state().sink.install(std::move(sink)); }

ScopedLogCapture::ScopedLogCapture() {
  std::lock_guard guard(log_state().lock);
  log_state().captured.emplace();
}

ScopedLogCapture::~ScopedLogCapture() {
  std::lock_guard guard(log_state().lock);
  log_state().captured.reset();
}

std::vector<LogEntry> ScopedLogCapture::entries() const {
  std::lock_guard guard(log_state().lock);
  return log_state().captured.value_or(std::vector<LogEntry>{});
}

}  // namespace corvane
