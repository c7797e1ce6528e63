/*
 * Reads and builds chat chunks held in either of two forms, the typed chunk or a JSON object, so a
 * relay can work on the text without knowing which one it has. The shape's methods try the typed
 * form first and then JSON, where an unexpected structure reads as no text or not last instead of
 * an error. `carry` keeps the newest model in a value the caller owns, and `text_chunk` builds
 * from that value, so its form decides the form of the new chunk.
 */
#include "invocation/targets/chunk_shape.h"

#include <utility>

namespace corvane::invocation::targets {
namespace {

class ChatChunkShape final : public ChunkShape {
 public:
  // The pointer leads into `chunk` itself, so writing through it edits the chunk, and it must not
  // be used once the chunk is moved or reassigned.
  std::string* text_of(ChunkValue& chunk) const override {
    if (auto* typed = std::get_if<llm::OllamaChatChunk>(&chunk)) {
      return typed->message ? &typed->message->content : nullptr;
    }
    json::Value& value = std::get<json::Value>(chunk);
    if (!value.is_object()) return nullptr;
    auto message = value.find("message");
    if (message == value.end() || !message->is_object()) return nullptr;
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return nullptr;
    return content->get_ptr<std::string*>();
  }

  bool is_last(const ChunkValue& chunk) const override {
    if (const auto* typed = std::get_if<llm::OllamaChatChunk>(&chunk)) return typed->done;
    const json::Value& value = std::get<json::Value>(chunk);
    if (!value.is_object()) return false;
    auto done = value.find("done");
    return done != value.end() && done->is_boolean() && done->get<bool>();
  }

  void carry(const ChunkValue& chunk, ChunkValue& carried) const override {
    if (const auto* typed = std::get_if<llm::OllamaChatChunk>(&chunk)) {
      // Most streams name one model in every chunk: nothing to copy again.
      if (const auto* held = std::get_if<llm::OllamaChatChunk>(&carried); held && held->model == typed->model) return;
      carried = llm::OllamaChatChunk{typed->model, std::nullopt, false, std::nullopt};
      return;
    }
    const json::Value& value = std::get<json::Value>(chunk);
    if (!value.is_object()) return;
    auto model = value.find("model");
    if (model == value.end()) return;
    if (const auto* held_object = std::get_if<json::Value>(&carried); held_object && held_object->is_object()) {
      auto held = held_object->find("model");
      if (held != held_object->end() && *held == *model) return;
    }
    // Wrapped, so that a "model" of null is told apart from none seen yet.
    json::Value wrapped = json::Value::object();
    wrapped["model"] = *model;
    carried = std::move(wrapped);
  }

  ChunkValue text_chunk(const ChunkValue& carried, std::string text) const override {
    if (const auto* typed = std::get_if<llm::OllamaChatChunk>(&carried)) {
      return llm::assistant_chunk(typed->model, std::move(text));
    }
    const json::Value& held = std::get<json::Value>(carried);
    json::Value chunk = json::Value::object();
    // `carry` stores an object only with "model" inside, which the const lookup relies on; a
    // carried value that is still null gives "".
    chunk["model"] = held.is_object() ? held["model"] : json::Value("");
    chunk["message"] = json::Value::object();
    chunk["message"]["role"] = "assistant";
    chunk["message"]["content"] = std::move(text);
    chunk["done"] = false;
    return chunk;
  }
};

}  // namespace

Result<llm::OllamaChatChunk> chat_chunk_of(ChunkValue chunk) {
  if (auto* typed = std::get_if<llm::OllamaChatChunk>(&chunk)) return std::move(*typed);
  return llm::ollama_chat_chunk_from_value(std::move(std::get<json::Value>(chunk)));
}

// The shape has no fields, so one instance, built on the first call, serves every stream.
std::shared_ptr<const ChunkShape> chat_chunk_shape() {
  static const std::shared_ptr<const ChunkShape> shape = std::make_shared<ChatChunkShape>();
  return shape;
}

}  // namespace corvane::invocation::targets
