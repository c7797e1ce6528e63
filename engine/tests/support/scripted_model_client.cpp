#include "support/scripted_model_client.h"

namespace corvane::testing {

std::vector<ScriptedCall> ScriptedModelClient::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ScriptedModelClient::record(ScriptedCall call) const {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

Result<std::string> ScriptedModelClient::complete(std::string_view model, llm::Messages messages,
                                                  const std::optional<std::string>& system, bool json,
                                                  std::stop_token) const {
  ScriptedCall call{"complete", std::string(model), system, json, std::nullopt, messages.size(),
                    messages.empty() ? std::string() : messages.back().content};
  record(call);
  return on_complete(call);
}

Result<std::string> ScriptedModelClient::complete_json(std::string_view model, llm::Messages messages,
                                                       const std::optional<std::string>& system,
                                                       const std::optional<std::string>& grammar,
                                                       std::stop_token) const {
  ScriptedCall call{"complete_json", std::string(model), system, false, grammar, messages.size(),
                    messages.empty() ? std::string() : messages.back().content};
  record(call);
  return on_complete_json ? on_complete_json(call) : on_complete(call);
}

Result<llm::ModelStream> ScriptedModelClient::stream(std::string_view model, llm::Messages messages,
                                                     const std::optional<std::string>& system,
                                                     llm::CancelSignal) const {
  ScriptedCall call{"stream", std::string(model), system, false, std::nullopt, messages.size(),
                    messages.empty() ? std::string() : messages.back().content};
  record(call);
  if (stream_refusal) return fail(*stream_refusal);
  auto items = on_stream ? on_stream(call) : stream_items;
  return llm::start_stream<llm::StreamItem>(
      "scripted-stream", llm::kModelStreamCapacity,
      [this, items = std::move(items)](runtime::BoundedChannel<llm::StreamItem>& out, std::stop_token stop) {
        for (const auto& item : items) {
          if (!out.send(item, stop)) break;
          sent_.fetch_add(1);
        }
        ended_.store(true);
      });
}

}  // namespace corvane::testing
