#pragma once
// `ExternalCliClient`: the model client that answers by running an external agent program's
// command line once per call, with the conversation rendered into one prompt, and returning
// what the command printed (noise lines removed). For "claude" and "gemini" commands it
// resumes the command's own session when the conversation continues the last one (see
// external_cli_session.h). The settings are fixed at construction; calls may run at once
// from any thread, each running its own command.

#include <cstdint>
#include <string>

#include "llm/client.h"
#include "llm/external_cli/external_cli_command.h"

namespace corvane::llm::external_cli {

// The context window an entry gets when it gives none (0) or the generic default (32768).
inline constexpr std::uint32_t kExternalCliDefaultContextTokens = 200000;
// Items a command-line stream holds: the reply and the closing chunk.
inline constexpr std::size_t kExternalCliStreamCapacity = 4;

class ExternalCliClient final : public ModelClient {
 public:
  // `context_tokens` as the catalog entry gives it; 0 and 32768 become 200000. A blank model
  // counts as none. The prompt flag is always "-p".
  ExternalCliClient(std::string binary, std::vector<std::string> args, std::optional<std::string> model,
                    std::uint32_t context_tokens);

  // "external-cli:{binary}".
  std::string_view name() const override { return name_; }
  ModelCaps capabilities(std::string_view model) const override;
  Result<std::vector<ModelListing>> list_models(std::stop_token stop) const override;
  // One session-aware run; the model name and the JSON flag are not used. A resumed run whose
  // output says the session is gone turns resume off for the command and runs once more
  // with the whole conversation. `stop` kills the running command.
  Result<std::string> complete(std::string_view model, Messages messages, const std::optional<std::string>& system,
                               bool json, std::stop_token stop) const override;
  // Runs `complete` on the stream's own task: the reply as one chunk, then a "stop" chunk
  // (or one error item). The cancel signal is let go at once; dropping the receiver kills
  // the command, since the receiver joins the task.
  Result<ModelStream> stream(std::string_view model, Messages messages, const std::optional<std::string>& system,
                             CancelSignal cancel) const override;

  const ExternalCliSettings& settings() const { return settings_; }
  std::uint32_t context_tokens() const { return context_tokens_; }

 private:
  ExternalCliSettings settings_;
  std::string name_;
  std::uint32_t context_tokens_;
};

// The session-aware run behind `complete`, with the working directory given.
Result<std::string> run_external_cli_call(const ExternalCliSettings& settings,
                                          const std::filesystem::path& working_directory, Messages messages,
                                          const std::optional<std::string>& system, std::stop_token stop = {});

}  // namespace corvane::llm::external_cli
