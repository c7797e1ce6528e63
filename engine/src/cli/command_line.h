#pragma once
// The executable's command line: one command word, then flags as --name=value or
// --name value. `run_command_line` is main() without the process around it, so tests can
// drive every command in-process.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::cli {

// The 17-line help text, without a final line feed.
std::string_view usage_text();

enum class DriverMode { Auto, WorkPull, Schedulers };
std::string_view driver_mode_name(DriverMode mode);
DriverMode select_driver(const std::vector<std::string>& args);

// The value of the first --name=value or --name value; none when absent or when a bare
// --name is the last argument.
std::optional<std::string> find_flag_value(const std::vector<std::string>& args, std::string_view name);

// Overwrites, in the process's own argument memory, every value given to `name` (--name=value
// or --name value) with "*", so the account key does not stay readable in /proc/<pid>/cmdline
// for the life of the engine. Call once the arguments were copied.
void blank_flag_values_in_place(int argc, char** argv, std::string_view name);

// The account key from --key, else CORVANE_KEY; a Validation error whose message is the text
// shown after "corvane: ".
Result<std::string> resolve_engine_key(const std::vector<std::string>& args);

// What `serve` says of the arguments it ignores: a flag or a word it does not know, and a
// second --key (the first one is used). Flags are named without their values and a stray word
// only by its position, since either may be a key typed in the wrong place.
std::vector<std::string> serve_argument_warnings(const std::vector<std::string>& args);

// --config=a,b,c split at commas, pieces trimmed, empty pieces dropped.
std::vector<std::string> preload_config_keys(const std::vector<std::string>& args);

// Runs one command; `args` are the process arguments after the program name. Returns the
// exit status: 0, 1, or 2 when pull, headless, daemon or version is given a flag it does not
// know or a word it does not take (said with that command's usage). `help COMMAND`, and
// `--help` or `-h` anywhere on a command's line, print that command's usage and run nothing;
// `version` and `--version` print "corvane {version}". A command refuses to start on a
// `CORVANE_HOME` that cannot be the home, before anything is written; then the engine's log is
// installed. The help texts and the version go to standard output, everything else to
// standard error.
int run_command_line(const std::vector<std::string>& args);

}  // namespace corvane::cli
