#pragma once
// `ScriptedModelClient`: a model client whose answers a test scripts: a reply (or error) for
// one-shot and JSON completions and a list of stream items, fed one by one by the stream's
// producer. It records every call (model, system text, JSON flag, grammar) and how many of
// its stream items were taken, so tests can see what reached it and when a relay let go.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "llm/client.h"

namespace corvane::testing {

struct ScriptedCall {
  std::string operation;  // "complete", "complete_json" or "stream"
  std::string model;
  std::optional<std::string> system;
  bool json = false;
  std::optional<std::string> grammar;
  std::size_t messages = 0;
  std::string last_content;  // the content of the last message
  std::vector<threads::MessageAttachment> last_attachments;  // the attachments of the last message
};

class ScriptedModelClient final : public llm::ModelClient {
 public:
  explicit ScriptedModelClient(std::string name = "scripted", bool remote = true)
      : name_(std::move(name)), remote_(remote) {}

  std::function<Result<std::string>(const ScriptedCall&)> on_complete = [](const ScriptedCall& call) {
    return Result<std::string>("reply from " + call.model);
  };
  std::function<Result<std::string>(const ScriptedCall&)> on_complete_json;  // none: `on_complete`
  std::vector<llm::StreamItem> stream_items;
  // When set, the items of each stream, chosen per call; none: `stream_items`.
  std::function<std::vector<llm::StreamItem>(const ScriptedCall&)> on_stream;
  std::optional<EngineError> stream_refusal;
  // What `routes_to_external_cli` answers for every name.
  bool external_cli = false;

  std::vector<ScriptedCall> calls() const;
  // Stream items sent so far, and whether the producer has ended.
  std::size_t items_sent() const { return sent_.load(); }
  bool producer_ended() const { return ended_.load(); }

  std::string_view name() const override { return name_; }
  llm::ModelCaps capabilities(std::string_view) const override { return {}; }
  Result<std::vector<llm::ModelListing>> list_models(std::stop_token) const override { return {}; }
  Result<std::string> complete(std::string_view model, llm::Messages messages, const std::optional<std::string>& system,
                               bool json, std::stop_token stop) const override;
  Result<std::string> complete_json(std::string_view model, llm::Messages messages,
                                    const std::optional<std::string>& system,
                                    const std::optional<std::string>& grammar, std::stop_token stop) const override;
  bool routes_to_external_cli(std::string_view) const override { return external_cli; }
  bool is_remote(std::string_view) const override { return remote_; }
  Result<llm::ModelStream> stream(std::string_view model, llm::Messages messages,
                                  const std::optional<std::string>& system, llm::CancelSignal cancel) const override;

 private:
  void record(ScriptedCall call) const;

  std::string name_;
  bool remote_;
  mutable std::mutex mutex_;
  mutable std::vector<ScriptedCall> calls_;
  mutable std::atomic<std::size_t> sent_{0};
  mutable std::atomic<bool> ended_{false};
};

}  // namespace corvane::testing
