#include "llm/chat_chunk.h"

namespace corvane::llm {

namespace {

template <typename J>
Result<std::optional<OllamaMessage>> read_message(const J& object) {
  const J* value = json::member(object, "message");
  if (!value || value->is_null()) return std::optional<OllamaMessage>();
  if (!value->is_object()) return fail(json::field_invalid_type(*value, "struct OllamaMessage", "message"));
  auto role = json::string_field(*value, "role");
  if (!role) return fail(role.error());
  auto content = json::string_field(*value, "content");
  if (!content) return fail(content.error());
  return std::optional<OllamaMessage>(OllamaMessage{std::move(*role), std::move(*content)});
}

template <typename J>
Result<OllamaChatChunk> read_chunk(const J& object) {
  if (!object.is_object()) return fail(json::invalid_type(object, "struct OllamaChatChunk"));
  OllamaChatChunk chunk;
  if (const J* model = json::member(object, "model")) {
    if (!model->is_string()) return fail(json::field_invalid_type(*model, "a string", "model"));
    chunk.model = model->template get<std::string>();
  }
  auto message = read_message(object);
  if (!message) return fail(message.error());
  chunk.message = std::move(*message);
  if (const J* done = json::member(object, "done")) {
    if (!done->is_boolean()) return fail(json::field_invalid_type(*done, "a boolean", "done"));
    chunk.done = done->template get<bool>();
  }
  auto reason = json::optional_string_field(object, "done_reason");
  if (!reason) return fail(reason.error());
  chunk.done_reason = std::move(*reason);
  return chunk;
}

}  // namespace

Result<OllamaChatChunk> parse_ollama_chat_chunk(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  return read_chunk(*value);
}

Result<OllamaChatChunk> ollama_chat_chunk_from_value(const json::Value& value) { return read_chunk(value); }
Result<OllamaChatChunk> ollama_chat_chunk_from_value(const json::Ordered& value) { return read_chunk(value); }

json::Ordered ollama_chat_chunk_to_json(const OllamaChatChunk& chunk) {
  json::Ordered out = json::Ordered::object();
  out["model"] = chunk.model;
  if (chunk.message) {
    json::Ordered message = json::Ordered::object();
    message["role"] = chunk.message->role;
    message["content"] = chunk.message->content;
    out["message"] = std::move(message);
  } else {
    out["message"] = nullptr;
  }
  out["done"] = chunk.done;
  out["done_reason"] = chunk.done_reason ? json::Ordered(*chunk.done_reason) : json::Ordered(nullptr);
  return out;
}

std::string ollama_chat_chunk_json(const OllamaChatChunk& chunk) {
  return json::to_compact(ollama_chat_chunk_to_json(chunk));
}

OllamaChatChunk assistant_chunk(std::string model, std::string content) {
  return OllamaChatChunk{std::move(model), OllamaMessage{"assistant", std::move(content)}, false, std::nullopt};
}

OllamaChatChunk final_chunk(std::string model, std::string reason) {
  return OllamaChatChunk{std::move(model), OllamaMessage{"assistant", ""}, true, std::move(reason)};
}

}  // namespace corvane::llm
