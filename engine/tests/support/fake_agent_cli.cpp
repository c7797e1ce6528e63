#include "support/fake_agent_cli.h"

#include <fmt/format.h>

#include "platform/process.h"

namespace corvane::testing {

namespace {

// The directory is written into the script (single-quoted; temporary paths hold no quote),
// since $0 is only the bare name when the command is found on the PATH.
constexpr const char* kScript = R"SH(#!/bin/sh
d='{}'
n=$(( $(cat "$d/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$d/count"
for a in "$@"; do printf '%s\000' "$a"; done > "$d/argv.$n"
printf '%s' "${{CORVANE_KEY-(unset)}}" > "$d/key.$n"
printf '%s' "${{GEMINI_CLI_TRUST_WORKSPACE-(unset)}}" > "$d/trust.$n"
pwd -P > "$d/cwd.$n"
if [ -f "$d/sleep.$n" ]; then
  sleep "$(cat "$d/sleep.$n")" &
  echo "$!" > "$d/sleeper.$n"
  wait
fi
if [ -f "$d/stdout.$n" ] || [ -f "$d/stderr.$n" ]; then
  [ -f "$d/stdout.$n" ] && cat "$d/stdout.$n"
  [ -f "$d/stderr.$n" ] && cat "$d/stderr.$n" >&2
else
  echo "reply $n"
fi
exit "$(cat "$d/status.$n" 2>/dev/null || echo 0)"
)SH";

std::string read_or_empty(const std::filesystem::path& path) {
  return std::filesystem::exists(path) ? read_text(path) : std::string();
}

}  // namespace

FakeAgentCli::FakeAgentCli(const std::string& file_name) : file_name_(file_name) {
  write_text(path(), fmt::format(kScript, dir_.path().string()));
  std::filesystem::permissions(path(), std::filesystem::perms::owner_all);
}

void FakeAgentCli::set_reply(int n, const std::string& stdout_text, const std::string& stderr_text) {
  write_text(dir() / fmt::format("stdout.{}", n), stdout_text);
  if (!stderr_text.empty()) write_text(dir() / fmt::format("stderr.{}", n), stderr_text);
}

void FakeAgentCli::set_status(int n, int status) { write_text(dir() / fmt::format("status.{}", n), std::to_string(status)); }

void FakeAgentCli::set_sleep(int n, int seconds) { write_text(dir() / fmt::format("sleep.{}", n), std::to_string(seconds)); }

std::optional<int> FakeAgentCli::sleeper_pid(int n) const {
  const std::string pid = read_or_empty(dir() / fmt::format("sleeper.{}", n));
  if (pid.empty()) return std::nullopt;
  return std::stoi(pid);
}

int FakeAgentCli::call_count() const {
  const std::string count = read_or_empty(dir() / "count");
  return count.empty() ? 0 : std::stoi(count);
}

FakeAgentCall FakeAgentCli::call(int n) const {
  FakeAgentCall call;
  const std::string argv = read_or_empty(dir() / fmt::format("argv.{}", n));
  size_t start = 0;
  while (start < argv.size()) {
    const size_t end = argv.find('\0', start);
    call.argv.push_back(argv.substr(start, end - start));
    start = end + 1;
  }
  call.account_key = read_or_empty(dir() / fmt::format("key.{}", n));
  call.trust_workspace = read_or_empty(dir() / fmt::format("trust.{}", n));
  call.working_directory = read_or_empty(dir() / fmt::format("cwd.{}", n));
  if (call.working_directory.ends_with('\n')) call.working_directory.pop_back();
  return call;
}

std::optional<std::string> FakeShellTool::run(const std::filesystem::path& cwd, const std::string& tool,
                                              const std::string& cmd) {
  commands.push_back(cmd);
  if (unavailable || tool != "shell") return std::nullopt;
  if (refusal) return refusal;
  platform::ProcessSpec spec{.argv = {"/bin/sh", "-c", cmd},
                             .environment = platform::current_environment(),
                             .working_directory = cwd};
  auto result = platform::run_process(spec);
  if (!result) return std::nullopt;
  std::string answer = result->stdout_text;
  if (!result->stderr_text.empty()) answer += "\n[stderr] " + result->stderr_text;
  answer += fmt::format("\n[exit {}]", result->exit_code.value_or(-1));
  return answer;
}

}  // namespace corvane::testing
