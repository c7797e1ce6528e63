#pragma once
// `ChunkShape`: how the gateway's stream relay reads the chunks of a streaming target without
// knowing their format: where a chunk's text is (so registered secrets can be redacted as it
// passes), whether a chunk is the last one, and how text the relay withheld travels in a
// chunk of its own. Each streaming target names its shape in its `TargetStream`; the model
// target's is the chat chunk {"model", "message": {"role", "content"}, "done"}.
//
// Shapes are stateless and shared; every operation is safe from any thread. What a chunk of
// withheld text must repeat from earlier chunks (the chat chunk's model) is carried by the
// relay in a value it passes back in.

#include <memory>
#include <string>

#include "core/json.h"

namespace corvane::invocation::targets {

class ChunkShape {
 public:
  virtual ~ChunkShape() = default;

  // The chunk's text, which the relay may rewrite in place; null when it carries none.
  virtual std::string* text_of(json::Value& chunk) const = 0;
  // Whether the chunk says that it is the last one.
  virtual bool is_last(const json::Value& chunk) const = 0;
  // Copies from `chunk` into `carried` (null before the first chunk) what a chunk of
  // withheld text repeats; called for every chunk in arrival order.
  virtual void carry(const json::Value& chunk, json::Value& carried) const = 0;
  // A chunk that is not the last and carries `text`, with what `carried` holds.
  virtual json::Value text_chunk(const json::Value& carried, std::string text) const = 0;
};

// The chat chunk: text at "/message/content" when it is a string, last when "done" is true;
// a chunk of withheld text is {"model": the last "model" seen (any JSON value, "" before
// one), "message": {"role": "assistant", "content": text}, "done": false}.
std::shared_ptr<const ChunkShape> chat_chunk_shape();

}  // namespace corvane::invocation::targets
