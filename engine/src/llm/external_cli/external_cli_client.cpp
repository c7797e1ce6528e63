/*
 * Answers a model call by running an external command and treating its printed reply as the
 * completion. Blocking and streamed calls share one function, which plans a session, runs the
 * command, reruns it once if a resume was lost, and records the outcome through the session
 * helpers. The streamed form runs that function on its own task and delivers the whole reply as
 * one chunk, so nothing arrives before the command ends. The client itself holds only settings
 * fixed at construction.
 */
#include "llm/external_cli/external_cli_client.h"

#include <system_error>

#include "core/unicode_text.h"

namespace corvane::llm::external_cli {

namespace {

// Uses the overload that reports through an error code, so a deleted or unreadable directory gives
// "." instead of an exception.
std::filesystem::path current_working_directory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  return error ? std::filesystem::path(".") : path;
}

std::uint32_t effective_context_tokens(std::uint32_t configured) {
  return configured == 0 || configured == 32768 ? kExternalCliDefaultContextTokens : configured;
}

}  // namespace

// Members are initialised in declaration order, so name_ reads the binary from settings_ after it
// has been moved there; settings_ must stay declared before name_.
ExternalCliClient::ExternalCliClient(std::string binary, std::vector<std::string> args,
                                     std::optional<std::string> model, std::uint32_t context_tokens)
    : settings_{.binary = std::move(binary),
                .prompt_flag = "-p",
                .args = std::move(args),
                .model = model && !trim_unicode(*model).empty() ? std::move(model) : std::nullopt},
      name_("external-cli:" + settings_.binary),
      context_tokens_(effective_context_tokens(context_tokens)) {}

ModelCaps ExternalCliClient::capabilities(std::string_view) const {
  return ModelCaps{.context_tokens = context_tokens_, .flag_1 = true, .flag_2 = false, .flag_3 = false, .flag_4 = true};
}

// An empty list is a success, not an error: this client has no models to enumerate.
Result<std::vector<ModelListing>> ExternalCliClient::list_models(std::stop_token) const {
  return std::vector<ModelListing>{};
}

Result<std::string> run_external_cli_call(const ExternalCliSettings& settings,
                                          const std::filesystem::path& working_directory, Messages messages,
                                          const std::optional<std::string>& system, std::stop_token stop) {
  // The key joins directory and binary, so the same command run in two directories is planned
  // under separate keys.
  const std::string key = cli_session_key(working_directory.string(), settings.binary);
  CliSessionPlan plan = plan_cli_session(key, settings.binary, messages);
  auto output = run_external_cli_command(settings, working_directory, messages, plan, system, stop);
  if (!output) return fail(output.error());
  // A resume that failed with a session message on standard error, or answered nothing, is a
  // lost session too, so it gets one full rerun.
  const bool resume_lost = trim_unicode(output->reply).empty() || is_session_resume_failure(output->reply);
  // Only a resumed run earns the rerun; a fresh run with an empty reply goes straight on. This is
  // an if and not a loop, so a call runs the command at most twice.
  if (plan.resumes() && resume_lost) {
    // Resume is turned off before planning again, because the new plan is made for the same key
    // and must not pick the lost session.
    mark_cli_resume_off(key, settings.binary);
    plan = plan_cli_session(key, settings.binary, messages);
    output = run_external_cli_command(settings, working_directory, messages, plan, system, stop);
    if (!output) return fail(output.error());
  }
  // Checked after the rerun, so a lost session that also exited with a failure gets its second
  // chance before the status counts as an error.
  if (output->failed_status) return fail(cli_exit_error(*output));
  // After a rerun this is the second plan, the one that produced the reply.
  return finish_cli_reply(plan, key, messages, std::move(output->reply));
}

Result<std::string> ExternalCliClient::complete(std::string_view, Messages messages,
                                                const std::optional<std::string>& system, bool,
                                                std::stop_token stop) const {
  return run_external_cli_call(settings_, current_working_directory(), messages, system, std::move(stop));
}

Result<ModelStream> ExternalCliClient::stream(std::string_view model, Messages messages,
                                              const std::optional<std::string>& system, CancelSignal cancel) const {
  cancel.release();
  // The task may outlive this call, so settings, model name, messages and system text are all
  // copied into it.
  return start_stream<StreamItem>(
      "external-cli-stream", kExternalCliStreamCapacity,
      [settings = settings_, model = std::string(model),
       messages = std::vector<threads::ChatMessage>(messages.begin(), messages.end()),
       system](runtime::BoundedChannel<StreamItem>& out, std::stop_token stop) {
        // The working directory is read when the task runs, not when the stream is requested.
        auto reply = run_external_cli_call(settings, current_working_directory(), messages, system, stop);
        if (!reply) {
          (void)out.send(StreamItem(tl::unexpect, reply.error()), stop);
          return;
        }
        // A failed send means the receiver is gone, so the closing chunk is skipped.
        if (!out.send(StreamItem(assistant_chunk(model, std::move(*reply))), stop)) return;
        (void)out.send(StreamItem(final_chunk(model, "stop")), stop);
      });
}

}  // namespace corvane::llm::external_cli
