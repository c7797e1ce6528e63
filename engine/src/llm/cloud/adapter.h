#pragma once
// `CloudClient`: the model client for cloud vendors that speak the OpenAI-compatible
// chat-completions protocol (OpenAI, Anthropic, Google's Gemini API, Groq, Mistral,
// Together, or any vendor given by its base URL). One client stands for one cloud catalog
// entry; all its settings are fixed at construction and it holds no connection, cache or
// counter, so one instance serves any number of calls at once from any thread. Every
// request goes out through the model egress transport.

#include <string>

#include "llm/client.h"
#include "llm/cloud/wire.h"

namespace corvane::llm::cloud {

class CloudClient final : public ModelClient {
 public:
  explicit CloudClient(CloudClientSettings settings);

  // "cloud:{vendor label}".
  std::string_view name() const override { return name_; }
  ModelCaps capabilities(std::string_view model) const override;
  Result<std::vector<ModelListing>> list_models(std::stop_token stop) const override;
  Result<std::string> complete(std::string_view model, Messages messages, const std::optional<std::string>& system,
                               bool json, std::stop_token stop) const override;
  Result<ModelStream> stream(std::string_view model, Messages messages, const std::optional<std::string>& system,
                             CancelSignal cancel) const override;

  const CloudClientSettings& settings() const { return settings_; }

 private:
  CloudClientSettings settings_;
  std::string name_;
};

}  // namespace corvane::llm::cloud
