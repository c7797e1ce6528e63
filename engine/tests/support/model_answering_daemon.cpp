/*
 * Translates between the daemon's "infer" wire format and a model client. `answer` reads the model
 * name, messages and options from the request body, picks one of three client calls, and writes
 * the outcome back through `replies`. Each path ends with either one error frame or "infer_done",
 * never both.
 */
#include "support/model_answering_daemon.h"

#include <string>
#include <vector>

#include "llm/cancel_signal.h"
#include "llm/client.h"
#include "threads/thread_records.h"

namespace corvane::testing {
namespace {

// An absent key, a null and a non-string value all come back as nullopt.
std::optional<std::string> optional_text(const nlohmann::ordered_json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string model_name(const nlohmann::ordered_json& body) {
  // The role wins over the hash: {"role": "a", "hash": "b"} gives "a". A body without "spec" gives
  // an empty name.
  const auto& spec = body.value("spec", nlohmann::ordered_json::object());
  return spec.value("role", spec.value("hash", std::string()));
}

std::vector<threads::ChatMessage> chat_messages(const nlohmann::ordered_json& body) {
  std::vector<threads::ChatMessage> messages;
  for (const auto& wire : body.value("messages", nlohmann::ordered_json::array())) {
    threads::ChatMessage message;
    message.role = wire.value("role", "");
    message.content = wire.value("content", "");
    messages.push_back(std::move(message));
  }
  return messages;
}

void answer(const llm::ModelClient& client, const nlohmann::ordered_json& body, FakeModelDaemon::Replies& replies) {
  const std::string model = model_name(body);
  const auto messages = chat_messages(body);
  const auto system = optional_text(body, "system");
  const auto grammar = optional_text(body, "grammar");
  auto whole = [&](const Result<std::string>& reply) {
    if (!reply) return replies.send(FakeModelDaemon::error(reply.error().message()));
    replies.send(FakeModelDaemon::infer_chunk(*reply));
    replies.send(FakeModelDaemon::infer_done());
  };
  // Tested before `format_json`, so a request carrying both is answered under the grammar.
  if (grammar) return whole(client.complete_json(model, messages, system, grammar, replies.stopping()));
  if (body.value("format_json", false)) return whole(client.complete(model, messages, system, true, replies.stopping()));

  llm::CancelSource cancel;
  auto stream = client.stream(model, messages, system, cancel.signal());
  if (!stream) return replies.send(FakeModelDaemon::error(stream.error().message()));
  // Two layers: an empty `item` ends the loop, while an item holding an error ends the request
  // with an error frame. An error after some chunks therefore follows text already sent.
  while (auto item = stream->recv(replies.stopping())) {
    if (!*item) return replies.send(FakeModelDaemon::error(item->error().message()));
    const auto& chunk = **item;
    // Pieces without text send no frame. `done` is checked only afterwards, so text carried by the
    // last piece is still forwarded.
    if (chunk.message && !chunk.message->content.empty()) {
      replies.send(FakeModelDaemon::infer_chunk(chunk.message->content));
    }
    if (chunk.done) break;
  }
  replies.send(FakeModelDaemon::infer_done());
}

}  // namespace

void answer_infer_with(FakeModelDaemon& daemon, std::shared_ptr<const llm::ModelClient> client) {
  daemon.on("infer", [client = std::move(client)](const nlohmann::ordered_json& body,
                                                  FakeModelDaemon::Replies& replies) { answer(*client, body, replies); });
}

}  // namespace corvane::testing
