#pragma once
// `OllamaClient`: the model client for a server that speaks the Ollama API. Chat replies
// come from POST "{base}/api/chat" ("stream" false for one whole reply, true for a stream of
// JSON lines), the model list from GET "{base}/api/tags". All HTTP leaves through the model
// egress transport (client family "ollama"); the client holds no connection, cache or
// counter and is shared freely between threads.
//
// The request body is one JSON object written compactly with its keys in byte order:
// "format" ("json", only in JSON mode), "messages", "model", "options" (only when the client
// has options), "stream".
//
// Time limits: a whole chat reply 10 minutes, the model list 30 seconds, a stream 60 seconds
// until the reply begins and then 5 minutes of silence between pieces.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "llm/client.h"

namespace corvane::llm::ollama {

inline constexpr std::chrono::milliseconds kOllamaChatLimit{std::chrono::minutes(10)};
inline constexpr std::chrono::milliseconds kOllamaTagsLimit{std::chrono::seconds(30)};
inline constexpr std::chrono::milliseconds kOllamaStreamStartLimit{std::chrono::seconds(60)};
inline constexpr std::chrono::milliseconds kOllamaStreamSilenceLimit{std::chrono::minutes(5)};

// The base64 payloads of a message's image attachments, in order: an attachment counts when
// its kind is exactly "image" and its data URL holds ";base64" before its first ","; the
// payload is everything after that comma.
std::vector<std::string> ollama_image_payloads(const std::vector<threads::MessageAttachment>& attachments);

// The "messages" array: the system text first when it is not blank (sent untrimmed), then
// every message's role and content (with "images" when it has any), leaving out assistant
// messages whose content is empty.
json::Value build_ollama_messages(Messages messages, const std::optional<std::string>& system);

// The compact chat request body.
std::string ollama_chat_body(std::string_view model, Messages messages, const std::optional<std::string>& system,
                             bool stream, bool json_format, const std::optional<json::Value>& options);

// Whether a server at `base_url` is off this host: false only when its host is loopback by
// `net_guard::is_loopback_host` (a base URL without a scheme is read as http).
bool ollama_is_remote(std::string_view base_url);

class OllamaClient final : public ModelClient {
 public:
  explicit OllamaClient(std::string base_url) : base_url_(std::move(base_url)) {}
  // `options` goes unchanged into every chat request as "options".
  OllamaClient(std::string base_url, json::Value options)
      : base_url_(std::move(base_url)), options_(std::move(options)) {}

  const std::string& base_url() const { return base_url_; }
  // The base URL without trailing "/" characters, which every request URL starts with.
  std::string base() const;

  std::string_view name() const override { return "ollama"; }
  ModelCaps capabilities(std::string_view model) const override;
  Result<std::vector<ModelListing>> list_models(std::stop_token stop) const override;
  Result<std::string> complete(std::string_view model, Messages messages, const std::optional<std::string>& system,
                               bool json, std::stop_token stop) const override;
  bool is_remote(std::string_view model) const override;
  // Watches `cancel` while it waits for the body; a cancel ends the stream with no more items.
  Result<ModelStream> stream(std::string_view model, Messages messages, const std::optional<std::string>& system,
                             CancelSignal cancel) const override;

 private:
  std::string base_url_;
  std::optional<json::Value> options_;
};

}  // namespace corvane::llm::ollama
