#pragma once
// Running an external agent program's command line for one model call: the conversation is
// rendered into one prompt and handed to the program. When a daemon runner is installed (boot
// installs the local model daemon's shell tool) the quoted command line runs there between two
// marker lines; when it gives no answer, or none is installed, the engine starts the program
// itself with an argument vector: no shell, so nothing in the conversation (or in a configured
// argument) can change what runs. The account key never reaches the child; the CLI's own
// workspace-trust prompt is switched off only in a directory the user trusts; a run that
// outlasts its time limit is killed with its whole process group.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "llm/external_cli/external_cli_session.h"
#include "threads/thread_records.h"

namespace corvane::llm::external_cli {

// What the routing layer configured for one external command: copied into every call.
struct ExternalCliSettings {
  std::string binary;       // a path, or a name looked up on the search path
  std::string prompt_flag;  // the option that introduces the prompt ("-p")
  std::vector<std::string> args;
  std::optional<std::string> model;
};

// "System: …", then "User: …", "Assistant: …" (other roles as they are) separated by blank
// lines, ending with "Assistant:"; trimmed.
std::string render_cli_prompt(std::span<const threads::ChatMessage> messages, const std::optional<std::string>& system);

// One piece of the command: `literal` pieces ("--model", the prompt flag) are the engine's
// own words; every other piece came from configuration or the conversation.
struct CliArgument {
  std::string text;
  bool literal = false;
};
// Binary; "--model" and the model when set and not blank; the session arguments that are not
// blank; the prompt flag and the prompt; then every configured argument that is not blank,
// except ones that would introduce a second prompt ("--prompt-interactive", "--prompt", "-p",
// "-i" or the prompt flag, alone or before "=", and the value after such an option given alone
// when it does not begin with "-").
std::vector<CliArgument> cli_arguments(const ExternalCliSettings& settings, const std::string& prompt,
                                       const std::vector<std::string>& session_args);
// The same pieces as an argument vector: what the direct run hands the program.
std::vector<std::string> build_cli_argv(const ExternalCliSettings& settings, const std::string& prompt,
                                        const std::vector<std::string>& session_args);

// The same pieces joined by blanks for a shell (the daemon's shell tool), each quoted except
// "--model" and the prompt flag, so that "sh -c" hands the program exactly `build_cli_argv`.
std::string build_cli_command_line(const ExternalCliSettings& settings, const std::string& prompt,
                                   const std::vector<std::string>& extra_args);

// The daemon road: given a working directory, a tool name and its arguments, the tool's output
// text, or none when the daemon is not in use or gave no result (the direct run follows).
// Installed once at boot by `install_worker_plane` (serve/boot/catalog_phase.cpp: the daemon
// client's `lmd_exec_tool`); tests install fakes. Empty: every run is direct.
using CliDaemonRunner = std::function<std::optional<std::string>(
    const std::filesystem::path& working_directory, std::string_view tool, const json::Value& args,
    std::stop_token stop)>;
// Returns the previous runner; an empty function empties the slot.
std::shared_ptr<const CliDaemonRunner> install_cli_daemon_runner(CliDaemonRunner runner);
std::shared_ptr<const CliDaemonRunner> cli_daemon_runner();

// The direct run's limit: CORVANE_EXTERNAL_CLI_TIMEOUT_SECS, a positive whole number of
// seconds, default 1800 (30 minutes).
std::chrono::seconds external_cli_timeout();

// How one run of the command ended.
struct CliRunOutput {
  // Standard output trimmed when it holds anything, else standard error trimmed.
  std::string reply;
  // Set when the program failed (a non-zero status or a signal, written 128 + signal) and
  // wrote nothing on standard output; `reply` then holds the last 2000 characters of its
  // standard error, which is not a reply.
  std::optional<int> failed_status;
};
// The Ai error of a failed run: "external-cli exited with status {}: {}".
EngineError cli_exit_error(const CliRunOutput& output);

// Renders the prompt (for a resume plan only the messages after its skip count, without the
// system text) and runs the command once in `working_directory`, by the daemon runner first
// (its answer cut out between the markers), else directly. `stop` kills the direct run's
// process group. Ai errors: "external-cli spawn failed: {}" when the program cannot be started,
// "external-cli wait failed: stopped before the command finished" after `stop`, "external-cli
// timed out after {} s" at the time limit.
Result<CliRunOutput> run_external_cli_command(const ExternalCliSettings& settings,
                                              const std::filesystem::path& working_directory,
                                              std::span<const threads::ChatMessage> messages,
                                              const CliSessionPlan& plan, const std::optional<std::string>& system,
                                              std::stop_token stop = {});

// The reply of one run; a failed run is `cli_exit_error`.
Result<std::string> run_external_cli_agent(const ExternalCliSettings& settings,
                                           const std::filesystem::path& working_directory,
                                           std::span<const threads::ChatMessage> messages,
                                           const CliSessionPlan& plan, const std::optional<std::string>& system,
                                           std::stop_token stop = {});

// The child's environment: the engine's own without CORVANE_KEY; GEMINI_CLI_TRUST_WORKSPACE
// is "true" when `working_directory` is trusted (trust.json read afresh) and absent otherwise.
std::vector<std::string> external_cli_environment(const std::filesystem::path& working_directory);

// The text of one output stream as the reply rule reads it: lines (a carriage return before
// the newline dropped), each followed by one newline, ending before the first line that is not
// valid UTF-8.
std::string collect_cli_stream(std::string_view bytes);

}  // namespace corvane::llm::external_cli
