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

// One entry per checkable path, in list order, each path once (as spelled); notes empty and
// no run. `sandboxed` is the last run's flag, false when nothing ran.
VerifyReport run_syntax_checks(std::string_view working_directory, std::span<const std::string> paths,
                               const CommandExecutor& executor);

}  // namespace corvane::tools::verification
