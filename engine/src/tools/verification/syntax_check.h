#pragma once
// Whether each changed source file still parses, checked with its language's own toolchain
// (python3, node, gofmt, ruby, bash, php, luac) through the verification executor: in the
// sandbox, without network, 30 seconds per file. A missing toolchain is not a failure: the
// file is reported as not checked. Blocking; checks run one after another.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/verification/command_executor.h"
#include "tools/verification/verify_report.h"

namespace corvane::tools::verification {

struct SyntaxCheckCommand {
  std::string command;   // the shell command line, the path quoted
  std::string language;  // the label of the file's entry
  std::string tool;      // the program that must be on PATH
  bool operator==(const SyntaxCheckCommand&) const = default;
};

// The checker for `path` by its extension: the text after the last "." anywhere in the path,
// lower-cased in ASCII ("lib.d/run" has the extension "d/run"). None for a path without "."
// or with an extension no checker knows.
std::optional<SyntaxCheckCommand> syntax_check_command(std::string_view path);

// The message of a failed check: "timed out"; else standard error trimmed, when not empty;
// else standard output trimmed.
std::string check_failure_text(const ExecOutput& output);

// Why a file was not checked in a folder where no command may run.
inline constexpr std::string_view kUntrustedCheckNote =
    "not checked — this directory isn't trusted, so no interpreter was started";

// One entry per checkable path, in list order, each path once (as spelled); notes empty and
// no run. `sandboxed` is the last run's flag, false when nothing ran. Without
// `interpreters_allowed` (a folder where the shell may not run) no checker starts: a checker is
// an interpreter that a file in the workspace could steer, and every entry says so.
VerifyReport run_syntax_checks(std::string_view working_directory, std::span<const std::string> paths,
                               const CommandExecutor& executor, bool interpreters_allowed);

}  // namespace corvane::tools::verification
