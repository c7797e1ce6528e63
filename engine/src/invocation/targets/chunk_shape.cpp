#include "invocation/targets/chunk_shape.h"

#include <utility>

namespace corvane::invocation::targets {
namespace {

class ChatChunkShape final : public ChunkShape {
 public:
  std::string* text_of(json::Value& chunk) const override {
    if (!chunk.is_object()) return nullptr;
    auto message = chunk.find("message");
    if (message == chunk.end() || !message->is_object()) return nullptr;
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return nullptr;
    return content->get_ptr<std::string*>();
  }

  bool is_last(const json::Value& chunk) const override {
    if (!chunk.is_object()) return false;
    auto done = chunk.find("done");
    return done != chunk.end() && done->is_boolean() && done->get<bool>();
  }

  void carry(const json::Value& chunk, json::Value& carried) const override {
    if (!chunk.is_object()) return;
    auto model = chunk.find("model");
    if (model == chunk.end()) return;
    // Most streams name one model in every chunk: nothing to copy again.
    if (carried.is_object()) {
      auto held = carried.find("model");
      if (held != carried.end() && *held == *model) return;
    }
    // Wrapped, so that a "model" of null is told apart from none seen yet.
    carried = json::Value::object();
    carried["model"] = *model;
  }

  json::Value text_chunk(const json::Value& carried, std::string text) const override {
    json::Value chunk = json::Value::object();
    chunk["model"] = carried.is_object() ? carried["model"] : json::Value("");
    chunk["message"] = json::Value::object();
    chunk["message"]["role"] = "assistant";
    chunk["message"]["content"] = std::move(text);
    chunk["done"] = false;
    return chunk;
  }
};

}  // namespace

std::shared_ptr<const ChunkShape> chat_chunk_shape() {
  static const std::shared_ptr<const ChunkShape> shape = std::make_shared<ChatChunkShape>();
  return shape;
}

}  // namespace corvane::invocation::targets
