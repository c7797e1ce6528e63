#include "llm/chat_chunk.h"

#include <type_traits>
#include <utility>

namespace corvane::llm {

namespace {

// The member `name` of `object`, writable when `object` is (a chunk read from a value the
// reader owns takes its texts instead of copying them).
template <typename J>
J* member_of(J& object, std::string_view name) {
  return const_cast<J*>(json::member(std::as_const(object), name));
}

template <typename J>
std::string take_string(J& value) {
  if constexpr (std::is_const_v<J>) {
    return value.template get<std::string>();
  } else {
    return std::move(value.template get_ref<std::string&>());
  }
}

template <typename J>
Result<std::string> take_string_field(J& object, std::string_view name) {
  auto field = json::required_field(std::as_const(object), name);
  if (!field) return fail(field.error());
  if (!(*field)->is_string()) return fail(json::field_invalid_type(**field, "a string", name));
  // The field found is the object's own member: writable whenever the object is.
  return take_string(*const_cast<J*>(*field));
}

template <typename J>
Result<std::optional<OllamaMessage>> read_message(J& object) {
  J* value = member_of(object, "message");
  if (!value || value->is_null()) return std::optional<OllamaMessage>();
  if (!value->is_object()) return fail(json::field_invalid_type(*value, "struct OllamaMessage", "message"));
  auto role = take_string_field(*value, "role");
  if (!role) return fail(role.error());
  auto content = take_string_field(*value, "content");
  if (!content) return fail(content.error());
  return std::optional<OllamaMessage>(OllamaMessage{std::move(*role), std::move(*content)});
}

template <typename J>
Result<OllamaChatChunk> read_chunk(J& object) {
  if (!object.is_object()) return fail(json::invalid_type(object, "struct OllamaChatChunk"));
  OllamaChatChunk chunk;
  if (J* model = member_of(object, "model")) {
    if (!model->is_string()) return fail(json::field_invalid_type(*model, "a string", "model"));
    chunk.model = take_string(*model);
  }
  auto message = read_message(object);
  if (!message) return fail(message.error());
  chunk.message = std::move(*message);
  if (const J* done = member_of(object, "done")) {
    if (!done->is_boolean()) return fail(json::field_invalid_type(*done, "a boolean", "done"));
    chunk.done = done->template get<bool>();
  }
  if (J* reason = member_of(object, "done_reason"); reason && !reason->is_null()) {
    if (!reason->is_string()) return fail(json::field_invalid_type(*reason, "a string", "done_reason"));
    chunk.done_reason = take_string(*reason);
  }
  return chunk;
}

// The members are placed straight into the object, the chunk's texts moved in: a chunk is
// written for every token of a reply.
template <typename J>
J write_chunk(OllamaChatChunk chunk) {
  J out = J::object();
  auto& members = out.template get_ref<typename J::object_t&>();
  members.emplace("model", std::move(chunk.model));
  J message;
  if (chunk.message) {
    message = J::object();
    auto& fields = message.template get_ref<typename J::object_t&>();
    fields.emplace("role", std::move(chunk.message->role));
    fields.emplace("content", std::move(chunk.message->content));
  }
  members.emplace("message", std::move(message));
  members.emplace("done", chunk.done);
  members.emplace("done_reason", chunk.done_reason ? J(std::move(*chunk.done_reason)) : J());
  return out;
}

}  // namespace

Result<OllamaChatChunk> parse_ollama_chat_chunk(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  return read_chunk(*value);
}

Result<OllamaChatChunk> ollama_chat_chunk_from_value(const json::Value& value) { return read_chunk(value); }
Result<OllamaChatChunk> ollama_chat_chunk_from_value(const json::Ordered& value) { return read_chunk(value); }
Result<OllamaChatChunk> ollama_chat_chunk_from_value(json::Value&& value) { return read_chunk(value); }

json::Ordered ollama_chat_chunk_to_json(const OllamaChatChunk& chunk) { return write_chunk<json::Ordered>(chunk); }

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
