/*
 * Answers model calls from a test's script. Each entry point packs its arguments into a
 * ScriptedCall, records it under the mutex, and then picks the answer, so calls that end in an
 * error are recorded too. The callbacks run after the lock is released and may therefore call
 * calls(). Streams feed their items from a separate producer, which reports progress through two
 * atomics.
 */
#include "support/scripted_model_client.h"

namespace corvane::testing {
namespace {

ScriptedCall make_call(std::string operation, std::string_view model, llm::Messages messages,
                       const std::optional<std::string>& system, bool json, const std::optional<std::string>& grammar) {
  ScriptedCall call{std::move(operation), std::string(model), system, json, grammar, messages.size()};
  // With no messages, the last content and attachments stay empty.
  if (!messages.empty()) {
    call.last_content = messages.back().content;
    call.last_attachments = messages.back().attachments;
  }
  return call;
}

}  // namespace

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
  ScriptedCall call = make_call("complete", model, messages, system, json, std::nullopt);
  record(call);
  return on_complete(call);
}

Result<std::string> ScriptedModelClient::complete_json(std::string_view model, llm::Messages messages,
                                                       const std::optional<std::string>& system,
                                                       const std::optional<std::string>& grammar,
                                                       std::stop_token) const {
  ScriptedCall call = make_call("complete_json", model, messages, system, false, grammar);
  record(call);
  // The fallback still sees operation "complete_json", which is how a shared callback can tell the
  // two apart; the json flag is false here.
  return on_complete_json ? on_complete_json(call) : on_complete(call);
}

Result<llm::ModelStream> ScriptedModelClient::stream(std::string_view model, llm::Messages messages,
                                                     const std::optional<std::string>& system,
                                                     llm::CancelSignal) const {
  ScriptedCall call = make_call("stream", model, messages, system, false, std::nullopt);
  record(call);
  if (stream_refusal) return fail(*stream_refusal);
  // The list is settled before the producer starts, so later changes to stream_items do not affect
  // this stream.
  auto items = on_stream ? on_stream(call) : stream_items;
  return llm::start_stream<llm::StreamItem>(
      "scripted-stream", llm::kModelStreamCapacity,
      [this, items = std::move(items)](runtime::BoundedChannel<llm::StreamItem>& out, std::stop_token stop) {
        for (const auto& item : items) {
          // A refused send is not counted: if the second of three items is refused, items_sent()
          // grows by 1 and the producer still ends.
          if (!out.send(item, stop)) break;
          sent_.fetch_add(1);
        }
        ended_.store(true);
      });
}

}  // namespace corvane::testing
