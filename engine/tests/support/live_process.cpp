/*
 * Reads process state from /proc, where every answer is a snapshot that may be out of date on
 * return. `hold_still` therefore sends its signals first and then polls the other checks until
 * they agree.
 */
#include "support/live_process.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"
#include "support/eventually.h"

namespace corvane::testing {

namespace {

std::optional<char> state_in(const std::filesystem::path& stat_file) {
  auto fields = platform::stat_fields_after_name(stat_file);
  if (!fields) return std::nullopt;
  return fields->front();
}

}  // namespace

bool process_alive(pid_t pid) {
  auto state = state_in("/proc/" + std::to_string(pid) + "/stat");
  // A zombie ("Z") still has a stat file but no longer runs, so it counts as dead.
  return state && *state != 'Z' && *state != 'X' && *state != 'x';
}

bool process_stopped(pid_t pid) {
  std::error_code ec;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    any = true;
    if (state_in(task.path() / "stat") != 'T') return false;
  }
  // False when no thread was listed, as for a process that is gone.
  return any;
}

bool hold_still(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) ::kill(pid, SIGSTOP);
  return eventually(
      [&] {
        // A process that has exited counts as still, so a failed `kill` needs no check.
        return std::all_of(pids.begin(), pids.end(), [](pid_t pid) { return !process_alive(pid) || process_stopped(pid); });
      },
      std::chrono::seconds(10));
}

std::optional<std::chrono::milliseconds> process_start_time(pid_t pid) {
  auto fields = platform::stat_fields_after_name("/proc/" + std::to_string(pid) + "/stat");
  if (!fields) return std::nullopt;
  // The start time is the 22nd field of the file, the 20th after the name: clock ticks since boot.
  constexpr int kStartTimeAfterName = 20;
  std::istringstream in(*fields);
  std::string field;
  for (int i = 0; i < kStartTimeAfterName; ++i) {
    if (!(in >> field)) return std::nullopt;
  }
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return std::nullopt;
  // Multiplying first keeps the fraction: 12345 ticks at 100 a second give 123450 ms.
  return std::chrono::milliseconds(std::stoll(field) * 1000 / ticks_per_second);
}

std::vector<pid_t> descendants_of(pid_t pid) {
  std::vector<pid_t> found;
  std::vector<pid_t> pending = {pid};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    // Leaves out `pid` itself and lists a parent before its own children.
    for (pid_t child : platform::child_pids(parent)) {
      found.push_back(child);
      pending.push_back(child);
    }
  }
  return found;
}

std::optional<pid_t> read_pid_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  long value = 0;
  // Zero and negative values address process groups in `kill`, so they are refused.
  if (!(in >> value) || value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

}  // namespace corvane::testing
