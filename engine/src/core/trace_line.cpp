/*
 * Writes timestamped lines to an installed descriptor through a buffer that survives short writes.
 * Each line is formatted before the lock is taken, then appended to `pending` and flushed, so
 * bytes left over from an earlier line go out first. The relaxed switch is only a quick filter;
 * the descriptor is tested again under the lock.
 */
#include "core/trace_line.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace corvane {
namespace {

std::atomic<bool> trace_switch{false};

struct TraceSink {
  std::mutex lock;
  int fd = -1;
  std::string pending;  // bytes a short write left behind
};

TraceSink& sink() {
  static TraceSink instance;
  return instance;
}

std::string local_time_text() {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::system_clock::to_time_t(now);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, millis);
}

void flush_pending(TraceSink& s) {
  while (!s.pending.empty()) {
    ssize_t written = ::write(s.fd, s.pending.data(), s.pending.size());
    if (written < 0 && errno == EINTR) continue;
    // Any other error keeps the remaining bytes, and the next trace line tries them again.
    if (written <= 0) return;
    s.pending.erase(0, static_cast<size_t>(written));
  }
}

}  // namespace

bool trace_enabled() { return trace_switch.load(std::memory_order_relaxed); }

void write_trace_line(std::string_view target, std::string_view message) {
  if (!trace_enabled()) return;
  TraceSink& s = sink();
  std::string line = fmt::format("[{}] [{}] {}\n", local_time_text(), target, message);
  std::lock_guard guard(s.lock);
  if (s.fd < 0) return;
  s.pending += line;
  flush_pending(s);
}

void install_trace_sink(int fd) {
  TraceSink& s = sink();
  std::lock_guard guard(s.lock);
  s.fd = fd;
  // Leftover bytes belong to the old descriptor; kept, they could start the new one in the middle
  // of a line.
  s.pending.clear();
  trace_switch.store(fd >= 0, std::memory_order_relaxed);
}

}  // namespace corvane
