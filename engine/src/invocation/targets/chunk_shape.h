#pragma once
// `ChunkShape`: how the gateway's stream relay reads the chunks of a streaming target without
// knowing their format: where a chunk's text is (so registered secrets can be redacted as it
// passes), whether a chunk is the last one, and how text the relay withheld travels in a
// chunk of its own. Each streaming target names its shape in its `TargetStream`; the model
// target's is the chat chunk {"model", "message": {"role", "content"}, "done"}.
//
// A chunk is a `ChunkValue`: a JSON value, or a chat chunk as the model clients make it. The
// model target streams the latter, so a reply crosses the gateway without a JSON object being
// built and read back for every token; the chat shape reads both forms alike.
//
// Shapes are stateless and shared; every operation is safe from any thread. What a chunk of
// withheld text must repeat from earlier chunks (the chat chunk's model) is carried by the
// relay in a value it passes back in.

#include <memory>
#include <string>
#include <variant>

#include "core/error.h"
#include "core/json.h"
#include "llm/chat_chunk.h"

namespace corvane::invocation::targets {

using ChunkValue = std::variant<json::Value, llm::OllamaChatChunk>;

// The chunk as a chat chunk: a JSON one read as `llm::ollama_chat_chunk_from_value` reads it.
Result<llm::OllamaChatChunk> chat_chunk_of(ChunkValue chunk);

class ChunkShape {
 public:
  virtual ~ChunkShape() = default;

  // The chunk's text, which the relay may rewrite in place; null when it carries none.
  virtual std::string* text_of(ChunkValue& chunk) const = 0;
  // Whether the chunk says that it is the last one.
  virtual bool is_last(const ChunkValue& chunk) const = 0;
  // Copies from `chunk` into `carried` (null JSON before the first chunk) what a chunk of
  // withheld text repeats; called for every chunk in arrival order.
  virtual void carry(const ChunkValue& chunk, ChunkValue& carried) const = 0;
  // A chunk that is not the last and carries `text`, with what `carried` holds.
  virtual ChunkValue text_chunk(const ChunkValue& carried, std::string text) const = 0;
};

// The chat chunk: text at "/message/content" when it is a string, last when "done" is true;
// a chunk of withheld text is {"model": the last "model" seen (any JSON value, "" before
// one), "message": {"role": "assistant", "content": text}, "done": false}, in the form the
// last chunk came in.
std::shared_ptr<const ChunkShape> chat_chunk_shape();

}  // namespace corvane::invocation::targets
