#pragma once
// Running an external agent program's command line for one model call: the conversation is
// rendered into one prompt and handed to the program as a single argument of an argument
// vector. No shell is involved, so nothing in the conversation (or in a configured argument)
// can change what runs; the engine's account key is kept out of the child's environment.

#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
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

// The argument vector: binary; "--model" and the model when set and not blank; the session
// arguments that are not blank; the prompt flag and the prompt; then every configured
// argument that is not blank, except ones that would introduce a second prompt
// ("--prompt-interactive", "--prompt", "-p", "-i" or the prompt flag, alone or before "=",
// and the value after such an option given alone when it does not begin with "-").
std::vector<std::string> build_cli_argv(const ExternalCliSettings& settings, const std::string& prompt,
                                        const std::vector<std::string>& session_args);

// Renders the prompt (for a resume plan only the messages after its skip count, without the
// system text), runs the command in `working_directory` and returns its standard output
// followed by its standard-error lines, each prefixed "[stderr] ". A command that exits with
// a failure status still answers with its output. `stop` kills the command's process group.
// AI errors "external-cli spawn failed: {}" when the program cannot be started and
// "external-cli wait failed: stopped before the command finished" after `stop`.
Result<std::string> run_external_cli_agent(const ExternalCliSettings& settings,
                                           const std::filesystem::path& working_directory,
                                           std::span<const threads::ChatMessage> messages,
                                           const CliSessionPlan& plan, const std::optional<std::string>& system,
                                           std::stop_token stop = {});

// The child's environment: the engine's own without CORVANE_KEY, with
// GEMINI_CLI_TRUST_WORKSPACE=true.
std::vector<std::string> external_cli_environment();

}  // namespace corvane::llm::external_cli
