/*
 * Turns a conversation into one prompt and one list of command pieces, then runs the command and
 * sorts its outcome into a reply, a failed status or an error. The pieces from `cli_arguments`
 * feed both roads: quoted and joined into a shell line for the installed runner, or moved into an
 * argument vector for the direct run. The direct run starts only when the runner is absent or
 * returns nothing. Session plans come in from outside, and nothing here records a session after
 * the run. The runner slot is the state that calls share.
 */
#include "llm/external_cli/external_cli_command.h"

#include <charconv>

#include <fmt/format.h>

#include "config/trust_store.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "llm/external_cli/cli_shell_line.h"
#include "platform/process.h"
#include "platform/shell_quote.h"
#include "core/process_slot.h"

namespace corvane::llm::external_cli {

namespace {

constexpr std::int64_t kDefaultTimeoutSecs = 1800;
// How much of a failed run's standard error its error carries.
constexpr std::size_t kErrorTailChars = 2000;

// A role without a label comes back as a view of the argument, so the caller's string must outlive
// the result.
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

ProcessSlot<const CliDaemonRunner>& daemon_runner_slot() {
  static ProcessSlot<const CliDaemonRunner> slot;
  return slot;
}

// The last `count` characters (code points) of valid UTF-8 `text`.
std::string_view last_characters(std::string_view text, std::size_t count) {
  // Walks back from the end and counts only bytes that are not UTF-8 continuation bytes
  // (10xxxxxx), so the cut falls on the first byte of a character. For the bytes 61 C3 A9 ("aé")
  // and a count of 1, A9 is passed over, C3 is counted, and the result is "é". Text shorter than
  // the count comes back whole.
  std::size_t start = text.size();
  while (start > 0 && count > 0) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) --count;
  }
  return text.substr(start);
}

std::string prompt_for(std::span<const threads::ChatMessage> messages, const CliSessionPlan& plan,
                       const std::optional<std::string>& system) {
  if (!plan.resumes()) return render_cli_prompt(messages, system);
  // The clamp keeps `subspan` within its precondition when the skip count exceeds the messages
  // given; the span is then empty and the prompt is just "Assistant:".
  return render_cli_prompt(messages.subspan(std::min(plan.skip_count, messages.size())), std::nullopt);
}

Result<CliRunOutput> run_directly(const ExternalCliSettings& settings, const std::filesystem::path& working_directory,
                                  const std::string& prompt, const CliSessionPlan& plan, std::stop_token stop) {
  platform::ProcessSpec spec{
      .argv = build_cli_argv(settings, prompt, plan.session_args),
      .environment = external_cli_environment(working_directory),
      .working_directory = working_directory,
  };
  const std::chrono::seconds limit = external_cli_timeout();
  platform::RunOptions options;
  options.timeout = limit;
  auto result = platform::run_process(spec, options, std::move(stop));
  if (!result) return fail(EngineError::ai(fmt::format("external-cli spawn failed: {}", result.error().message())));
  // Cancellation and the time limit are checked before any output is read, so the partial text of
  // a stopped run is never taken for a reply.
  if (result->cancelled) {
    return fail(EngineError::ai("external-cli wait failed: stopped before the command finished")
                    .with(EngineError::Cause::Cancelled));
  }
  if (result->timed_out) {
    return fail(EngineError::ai(fmt::format("external-cli timed out after {} s", limit.count()))
                    .with(EngineError::Cause::TimedOut));
  }
  CliRunOutput output;
  // Collecting first guarantees valid UTF-8, which `last_characters` below relies on.
  const std::string out = collect_cli_stream(result->stdout_text);
  const std::string err = collect_cli_stream(result->stderr_text);
  // Text on standard output wins over the exit status: a program that prints an answer and then
  // exits with 1 still yields a reply, with `failed_status` unset.
  if (!is_blank(out)) {
    output.reply = std::string(trim_unicode(out));
    return output;
  }
  // A run ended by signal 9 becomes 137. With neither an exit code nor a signal the value is 128,
  // which still counts as a failure.
  const int status = result->exit_code ? *result->exit_code : 128 + result->signal.value_or(0);
  if (status != 0) {
    output.failed_status = status;
    output.reply = std::string(last_characters(trim_unicode(err), kErrorTailChars));
    return output;
  }
  // A program that succeeds but prints only to standard error has that text taken as its reply,
  // whole rather than cut to the tail; it may be empty.
  output.reply = std::string(trim_unicode(err));
  return output;
}

}  // namespace

// Message contents go in untrimmed; only the system text and the finished prompt are trimmed. One
// user message "Hi" without system text gives "User: Hi", a blank line, then "Assistant:".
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

std::vector<CliArgument> cli_arguments(const ExternalCliSettings& settings, const std::string& prompt,
                                       const std::vector<std::string>& session_args) {
  std::vector<CliArgument> pieces{{settings.binary}};
  // Trimming serves only the blank test; the model name is passed on exactly as configured.
  if (settings.model && !is_blank(*settings.model)) {
    pieces.push_back({"--model", true});
    pieces.push_back({*settings.model});
  }
  for (const std::string& arg : session_args) {
    if (!is_blank(arg)) pieces.push_back({arg});
  }
  pieces.push_back({settings.prompt_flag, true});
  pieces.push_back({prompt});
  const auto& args = settings.args;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const size_t equals = arg.find('=');
    // Without "=" the position is `npos` and the option is the whole argument. With the prompt
    // flag "-p", the arguments "-p", "hello", "--fast" keep only "--fast"; "-p=hello" drops just
    // itself; and in "-p", "--fast" the second survives because it begins with "-".
    const std::string_view option = std::string_view(arg).substr(0, equals);
    if (introduces_prompt(option, settings.prompt_flag)) {
      // An option given alone takes the next argument as its value unless that is an option.
      if (equals == std::string::npos && i + 1 < args.size() && !args[i + 1].starts_with('-')) ++i;
      continue;
    }
    if (!is_blank(arg)) pieces.push_back({arg});
  }
  return pieces;
}

std::vector<std::string> build_cli_argv(const ExternalCliSettings& settings, const std::string& prompt,
                                        const std::vector<std::string>& session_args) {
  std::vector<std::string> argv;
  for (CliArgument& piece : cli_arguments(settings, prompt, session_args)) argv.push_back(std::move(piece.text));
  return argv;
}

std::string build_cli_command_line(const ExternalCliSettings& settings, const std::string& prompt,
                                   const std::vector<std::string>& extra_args) {
  std::string line;
  for (const CliArgument& piece : cli_arguments(settings, prompt, extra_args)) {
    if (!line.empty()) line += ' ';
    // Quoting keeps a prompt, with its blanks and newlines, a single argument once the shell has
    // parsed the line.
    line += piece.literal ? piece.text : platform::shell_quote(piece.text);
  }
  return line;
}

std::shared_ptr<const CliDaemonRunner> install_cli_daemon_runner(CliDaemonRunner runner) {
  return daemon_runner_slot().install(slot_function(std::move(runner)));
}

std::shared_ptr<const CliDaemonRunner> cli_daemon_runner() { return daemon_runner_slot().get(); }

std::chrono::seconds external_cli_timeout() {
  return std::chrono::seconds(env_number_setting<std::int64_t>(
      "CORVANE_EXTERNAL_CLI_TIMEOUT_SECS", kDefaultTimeoutSecs, "a positive whole number of seconds",
      [](std::string_view text) -> std::optional<std::int64_t> {
        std::int64_t parsed = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        // `from_chars` stops at the first character it can't use, so the end check is what refuses
        // "90s", which would otherwise read as 90. Zero, negative and overflowing numbers are
        // refused here too.
        if (error != std::errc() || end != text.data() + text.size() || parsed <= 0) return std::nullopt;
        // A limit beyond a century is no limit anyone means; it would overflow the deadline.
        if (parsed > 3'153'600'000) return std::nullopt;
        return parsed;
      }));
}

EngineError cli_exit_error(const CliRunOutput& output) {
  return EngineError::ai(
      fmt::format("external-cli exited with status {}: {}", output.failed_status.value_or(0), output.reply));
}

std::vector<std::string> external_cli_environment(const std::filesystem::path& working_directory) {
  std::vector<std::string> environment;
  for (std::string& entry : platform::current_environment()) {
    // An inherited trust setting is dropped so that the entry can come only from the check below.
    // The "=" in each prefix limits the match to that exact name: CORVANE_KEY_FILE would stay.
    if (entry.starts_with("CORVANE_KEY=") || entry.starts_with("GEMINI_CLI_TRUST_WORKSPACE=")) continue;
    environment.push_back(std::move(entry));
  }
  // Switching the CLI's own trust prompt off is the user's call, made by trusting the folder.
  if (config::is_path_trusted(config::load_trust_store(), working_directory.string())) {
    environment.emplace_back("GEMINI_CLI_TRUST_WORKSPACE=true");
  }
  return environment;
}

std::string collect_cli_stream(std::string_view bytes) {
  std::string text;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t newline = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    // A last line without a newline moves `start` to the end, which finishes the loop; that line
    // still gains a newline, so "a\r\nb" becomes "a\nb\n".
    start = newline == std::string_view::npos ? bytes.size() : newline + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Everything after the first invalid line is dropped as well, even lines that are valid again.
    if (!is_valid_utf8(line)) break;
    text += line;
    text += '\n';
  }
  return text;
}

Result<CliRunOutput> run_external_cli_command(const ExternalCliSettings& settings,
                                              const std::filesystem::path& working_directory,
                                              std::span<const threads::ChatMessage> messages,
                                              const CliSessionPlan& plan, const std::optional<std::string>& system,
                                              std::stop_token stop) {
  const std::string prompt = prompt_for(messages, plan, system);
  // The shared pointer keeps this runner alive through the call even if another one is installed
  // meanwhile.
  if (auto runner = cli_daemon_runner()) {
    // One pair of markers must serve both the wrapping and the extraction, or the reply could not
    // be found in the runner's output.
    const CliMarkers markers = cli_markers();
    const std::string line = wrap_cli_command_line(build_cli_command_line(settings, prompt, plan.session_args), markers);
    // `stop` is passed as a copy because the direct run may still need it. This road has no exit
    // status to report, so `failed_status` stays empty.
    if (auto answer = (*runner)(working_directory, "shell", json::Value{{"cmd", line}}, stop)) {
      return CliRunOutput{.reply = extract_marked_output(*answer, markers.begin, markers.end), .failed_status = {}};
    }
  }
  return run_directly(settings, working_directory, prompt, plan, std::move(stop));
}

Result<std::string> run_external_cli_agent(const ExternalCliSettings& settings,
                                           const std::filesystem::path& working_directory,
                                           std::span<const threads::ChatMessage> messages,
                                           const CliSessionPlan& plan, const std::optional<std::string>& system,
                                           std::stop_token stop) {
  auto output = run_external_cli_command(settings, working_directory, messages, plan, system, std::move(stop));
  if (!output) return fail(output.error());
  // This check must come before the reply is returned, since a failed run's `reply` holds standard
  // error text.
  if (output->failed_status) return fail(cli_exit_error(*output));
  return std::move(output->reply);
}

}  // namespace corvane::llm::external_cli
