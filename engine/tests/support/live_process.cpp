#include "support/live_process.h"

#include <fstream>
#include <string>

namespace corvane::testing {

namespace {

// The state letter of a /proc "stat" file; none when it cannot be read.
std::optional<char> state_in(const std::filesystem::path& stat_file) {
  std::ifstream stat(stat_file);
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The state follows the command name, which is in parentheses and may hold spaces.
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  return line[close + 2];
}

}  // namespace

bool process_alive(pid_t pid) {
  auto state = state_in("/proc/" + std::to_string(pid) + "/stat");
  return state && *state != 'Z' && *state != 'X' && *state != 'x';
}

bool process_stopped(pid_t pid) {
  std::error_code ec;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    any = true;
    if (state_in(task.path() / "stat") != 'T') return false;
  }
  return any;
}

std::optional<pid_t> read_pid_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  long value = 0;
  if (!(in >> value) || value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

}  // namespace corvane::testing
