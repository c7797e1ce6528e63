/*
 * Picks a syntax checker by file extension, runs it through the executor and records one result
 * per file. The table ties extensions to a command prefix, a label and the program that must be
 * installed. run_syntax_checks drops repeated and unknown paths first, then settles whether a
 * checker may and can run, and only then starts it.
 */
#include "tools/verification/syntax_check.h"

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "tools/verification/shell_quote.h"

namespace corvane::tools::verification {
namespace {

constexpr std::chrono::seconds kCheckLimit{30};

struct Checker {
  std::initializer_list<std::string_view> extensions;
  std::string_view command_prefix;
  std::string_view language;
  std::string_view tool;
};

// Each prefix ends in a blank because the quoted path is appended directly. Extensions are written
// in lower case, as the lookup lowers only the path's.
const Checker kCheckers[] = {
    // Isolated: the workspace is not on the module path, so a `py_compile.py` left there is not
    // what runs.
    {{"py"}, "python3 -I -B -m py_compile ", "Python", "python3"},
    {{"js", "mjs", "cjs", "jsx"}, "node --check ", "JavaScript", "node"},
    {{"go"}, "gofmt -e ", "Go", "gofmt"},
    {{"rb"}, "ruby -c ", "Ruby", "ruby"},
    {{"sh", "bash"}, "bash -n ", "Shell", "bash"},
    {{"php"}, "php -l ", "PHP", "php"},
    {{"lua"}, "luac -p ", "Lua", "luac"},
};

}  // namespace

std::optional<SyntaxCheckCommand> syntax_check_command(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // "src/Main.PY" gives "py" and so the Python checker; a path ending in "." gives an empty
  // extension, which matches nothing.
  const std::string extension = to_lower_ascii(path.substr(dot + 1));
  for (const auto& checker : kCheckers) {
    for (auto known : checker.extensions) {
      if (extension != known) continue;
      return SyntaxCheckCommand{.command = std::string(checker.command_prefix) + shell_quote(path),
                                .language = std::string(checker.language),
                                .tool = std::string(checker.tool)};
    }
  }
  return std::nullopt;
}

std::string check_failure_text(const ExecOutput& output) {
  // A timeout wins over whatever the checker had printed by then. Without a timeout the result can
  // be empty, if the checker failed silently.
  if (output.timed_out) return "timed out";
  auto stderr_text = trim_unicode(output.stderr_text);
  if (!stderr_text.empty()) return std::string(stderr_text);
  return std::string(trim_unicode(output.stdout_text));
}

VerifyReport run_syntax_checks(std::string_view working_directory, std::span<const std::string> paths,
                               const CommandExecutor& executor, bool interpreters_allowed) {
  VerifyReport report;
  // The views point into the strings of `paths`, which outlive this set. Paths are compared as
  // spelled, so "a.py" and "./a.py" are checked separately.
  std::set<std::string_view> seen;
  for (const auto& path : paths) {
    if (!seen.insert(path).second) continue;
    auto check = syntax_check_command(path);
    if (!check) continue;
    FileCheck entry{.path = path, .language = check->language};
    // Permission is tested before the search for the program, so a folder without it gets the same
    // note whether or not the tool is installed.
    if (!interpreters_allowed) {
      entry.status.value = CheckStatus::Skipped{std::string(kUntrustedCheckNote)};
    } else if (!executor.program_on_path(check->tool)) {
      entry.status.value = CheckStatus::Skipped{fmt::format("{} not installed", check->tool)};
    } else {
      ExecOutput output = executor.run(working_directory, check->command, false, kCheckLimit);
      // A run that timed out counts as failed even if its exit code is 0.
      if (output.exit_code == 0 && !output.timed_out) {
        entry.status.value = CheckStatus::Passed{};
      } else {
        entry.status.value = CheckStatus::Failed{check_failure_text(output)};
      }
      report.sandboxed = output.sandboxed;
    }
    report.checks.push_back(std::move(entry));
  }
  return report;
}

}  // namespace corvane::tools::verification
