/*
 * Decides whether a directory may run commands, runs one command line under the time limit and
 * folds its output and ending into one text. The trust decision comes first, then the blank check,
 * then the sandbox wrapping, so a refused command starts no process. The success status is taken
 * from the process result and not from the text, which may be cut.
 */
#include "tools/daemon_side/shell_tool.h"

#include <charconv>

#include <fmt/format.h>

#include "config/trust_store.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "tools/child_command.h"
#include "tools/sandbox_command.h"

namespace corvane::tools::daemon_side {
namespace {

constexpr size_t kShellOutputChars = 4000;

constexpr std::string_view kShellDisabled =
    "shell disabled — command execution is unavailable in this session (this directory isn't trusted). Retrying, "
    "changing the command, or adding env vars will NOT enable it. Do not call shell or check again. Create files "
    "with write_file, and put any commands that must run (install deps, start the server, curl/tests) in a README "
    "for the user to run after they `/trust add` here.";

}  // namespace

bool shell_tool_allowed(std::string_view directory) {
  // The environment switch is tested first, so the trust store is not loaded when it is on.
  if (env_opt_in("CORVANE_AGENT_SHELL")) return true;
  return config::is_path_trusted(config::load_trust_store(), directory);
}

std::chrono::seconds shell_timeout() {
  const auto seconds = env_number_setting<std::uint32_t>(
      "CORVANE_SHELL_TIMEOUT_SECS", kDefaultShellTimeout.count(), "a whole number",
      [](std::string_view text) -> std::optional<std::uint32_t> {
        std::uint32_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Parsing stops at the first character that is no digit, so "10s" leaves a rest and is
        // rejected; "0" and values above 4294967295 are rejected too.
        if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
        return value;
      });
  return std::chrono::seconds(seconds);
}

std::string run_shell_tool(std::string_view working_directory, std::string_view command) {
  return run_shell_tool(working_directory, command, shell_tool_allowed(working_directory)).text;
}

ShellOutcome run_shell_tool(std::string_view working_directory, std::string_view command, bool trusted) {
  if (!trusted) return tool_failure(std::string(kShellDisabled));
  if (trim_unicode(command).empty()) return tool_failure("empty command");
  auto wrapper = sandbox_command_for(working_directory, command);
  if (!wrapper) return tool_failure("shell error: " + wrapper.error());

  platform::ProcessSpec spec;
  // The wrapper has two layers: an error was handled above, and an empty optional means the
  // command runs through plain "sh -c".
  spec.argv = *wrapper ? std::move(**wrapper) : std::vector<std::string>{"sh", "-c", std::string(command)};
  spec.working_directory = std::string(working_directory);
  // Without the sandbox's own process namespace, a child that left the process group would
  // outlive the limit that claims to have ended it.
  spec.reap_descendants = true;
  // Read once, so the timeout message names the limit that was applied.
  const auto limit = shell_timeout();
  // Built from `spec.argv`, so it has to stand before the spec is moved away; as a local it lives
  // until the run is over.
  PlaceholderMounts placeholders(spec.argv);
  auto result = run_child_command(std::move(spec), limit);
  if (!result) return tool_failure("shell error: " + result.error());

  std::string text = to_utf8_lossy(result->stdout_text);
  if (!result->stderr_text.empty()) text += "\n[stderr] " + to_utf8_lossy(result->stderr_text);
  if (result->timed_out) {
    text += fmt::format("\n[timed out after {} s — the command and everything it started were killed]",
                        limit.count());
  }
  text += fmt::format("\n[exit {}]", result->exit_code.value_or(-1));
  // The cut comes last and covers the exit line as well, so very long output can push that line
  // out.
  text = truncate_chars(text, kShellOutputChars);
  // A missing exit code does not equal 0, so a command ended by a signal is a failure.
  return !result->timed_out && result->exit_code == 0 ? tool_success(std::move(text)) : tool_failure(std::move(text));
}

}  // namespace corvane::tools::daemon_side
