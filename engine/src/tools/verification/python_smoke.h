#pragma once
// The Python smoke test of verification: import the project's entry module, inside the OS
// sandbox with the network on, against the backing services' connection variables, in a
// fresh virtual environment built from the nearest requirements.txt when the project has one.
// The outcome is one sentence for the verify gate; a venv or pip failure is marked
// inconclusive (the code was not executed), never failed. Blocking.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/verification/command_executor.h"
#include "tools/verification/verify_report.h"

namespace corvane::tools::verification {

// Printed by the venv command once the dependencies are installed.
inline constexpr std::string_view kDepsOkMarker = "__CORVANE_DEPS_OK__";

struct SmokeLimits {
  std::chrono::nanoseconds plain_import = std::chrono::seconds(60);
  std::chrono::nanoseconds venv_import = std::chrono::seconds(240);
};

// The first ".py" path ending with "main.py", "app.py", "asgi.py", "wsgi.py" or "server.py"
// (a plain suffix test), else the first ".py" path; none without one.
std::optional<std::string> pick_python_entry_file(std::span<const std::string> paths);

// The last three lines of the text joined with one space.
std::string tail_lines(std::string_view text);

// `directory` joined with ".corvane_verify_venv_" and the SipHash-1-3 of the entry file's
// full path (its bytes and one 0xFF byte) as 16 hexadecimal digits.
std::string smoke_venv_dir(std::string_view directory, std::string_view entry_full_path);

// Imports the entry module picked from `changed_paths` with `env` in front of the command;
// none when there is no Python entry file or python3 is not on PATH.
std::optional<RunOutcome> run_python_smoke(std::string_view directory, std::span<const std::string> changed_paths,
                                           const std::vector<std::pair<std::string, std::string>>& env,
                                           const CommandExecutor& executor, const SmokeLimits& limits = {});

}  // namespace corvane::tools::verification
