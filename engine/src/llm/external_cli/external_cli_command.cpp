#include "llm/external_cli/external_cli_command.h"

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "platform/process.h"

namespace corvane::llm::external_cli {

namespace {

std::string_view role_label(std::string_view role) {
  if (role == "user") return "User";
  if (role == "system") return "System";
  if (role == "assistant") return "Assistant";
  return role;
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

bool introduces_prompt(std::string_view option, std::string_view prompt_flag) {
  return option == "--prompt-interactive" || option == "--prompt" || option == "-p" || option == "-i" ||
         option == prompt_flag;
}

std::string combine_output(const platform::ProcessResult& result) {
  std::string output = result.stdout_text;
  std::string_view errors = result.stderr_text;
  size_t start = 0;
  while (start < errors.size()) {
    const size_t newline = errors.find('\n', start);
    const std::string_view line = errors.substr(start, newline == std::string_view::npos ? newline : newline - start);
    start = newline == std::string_view::npos ? errors.size() : newline + 1;
    if (!output.empty() && !output.ends_with('\n')) output += '\n';
    output += "[stderr] ";
    output += line;
    output += '\n';
  }
  return output;
}

}  // namespace

std::string render_cli_prompt(std::span<const threads::ChatMessage> messages, const std::optional<std::string>& system) {
  std::string prompt;
  if (system && !is_blank(*system)) {
    prompt += "System: ";
    prompt += trim_unicode(*system);
    prompt += "\n\n";
  }
  for (const auto& message : messages) {
    prompt += role_label(message.role);
    prompt += ": ";
    prompt += message.content;
    prompt += "\n\n";
  }
  prompt += "Assistant:";
  return std::string(trim_unicode(prompt));
}

std::vector<std::string> build_cli_argv(const ExternalCliSettings& settings, const std::string& prompt,
                                        const std::vector<std::string>& session_args) {
  std::vector<std::string> argv{settings.binary};
  if (settings.model && !is_blank(*settings.model)) {
    argv.emplace_back("--model");
    argv.push_back(*settings.model);
  }
  for (const std::string& arg : session_args) {
    if (!is_blank(arg)) argv.push_back(arg);
  }
  argv.push_back(settings.prompt_flag);
  argv.push_back(prompt);
  const auto& args = settings.args;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const size_t equals = arg.find('=');
    const std::string_view option = std::string_view(arg).substr(0, equals);
    if (introduces_prompt(option, settings.prompt_flag)) {
      // An option given alone takes the next argument as its value unless that is an option.
      if (equals == std::string::npos && i + 1 < args.size() && !args[i + 1].starts_with('-')) ++i;
      continue;
    }
    if (!is_blank(arg)) argv.push_back(arg);
  }
  return argv;
}

std::vector<std::string> external_cli_environment() {
  std::vector<std::string> environment;
  for (std::string& entry : platform::current_environment()) {
    if (entry.starts_with("CORVANE_KEY=") || entry.starts_with("GEMINI_CLI_TRUST_WORKSPACE=")) continue;
    environment.push_back(std::move(entry));
  }
  environment.emplace_back("GEMINI_CLI_TRUST_WORKSPACE=true");
  return environment;
}

Result<std::string> run_external_cli_agent(const ExternalCliSettings& settings,
                                           const std::filesystem::path& working_directory,
                                           std::span<const threads::ChatMessage> messages,
                                           const CliSessionPlan& plan, const std::optional<std::string>& system,
                                           std::stop_token stop) {
  const std::string prompt = plan.resumes()
                                 ? render_cli_prompt(messages.subspan(std::min(plan.skip_count, messages.size())), std::nullopt)
                                 : render_cli_prompt(messages, system);
  platform::ProcessSpec spec{
      .argv = build_cli_argv(settings, prompt, plan.session_args),
      .environment = external_cli_environment(),
      .working_directory = working_directory,
  };
  // The run fails only when the program cannot be started; its exit status is not an error.
  auto result = platform::run_process(spec, {}, std::move(stop));
  if (!result) return fail(EngineError::ai(fmt::format("external-cli spawn failed: {}", result.error().message())));
  if (result->cancelled) return fail(EngineError::ai("external-cli wait failed: stopped before the command finished"));
  return combine_output(*result);
}

}  // namespace corvane::llm::external_cli
