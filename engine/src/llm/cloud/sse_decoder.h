#pragma once
// The byte-level half of reading a streamed chat-completions reply: server-sent events in,
// reply chunks out. Fed the body in pieces of any size (an event, a line or a multi-byte
// character may be split anywhere), it keeps the unfinished line and hands back one chunk
// per complete "data:" line. The stream ends at the "[DONE]" line or after the first chunk
// whose first choice carries a finish reason; nothing after that is read.
//
// One decoder per reply; not shared between threads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::llm::cloud {

struct CloudStreamChunk {
  std::string content;                     // the first choice's delta content, or empty
  bool done = false;
  std::optional<std::string> done_reason;  // the finish reason; "stop" for "[DONE]"

  bool operator==(const CloudStreamChunk&) const = default;
};

class SseChunkDecoder {
 public:
  // Appends `piece` and returns the chunks of every line it completes, in order. After the
  // stream has ended, returns nothing and keeps nothing.
  std::vector<CloudStreamChunk> feed(std::string_view piece);

  // True once "[DONE]" or a finish reason has been seen.
  bool finished() const { return finished_; }

 private:
  std::optional<CloudStreamChunk> handle_line(std::string_view line);

  std::string buffer_;
  bool finished_ = false;
};

// One event payload read as a chat-completions chunk (`ChatCompletionChunk`, with "choices"
// required): the first choice's delta content and finish reason. None when the payload is
// not such a chunk (not JSON, no "choices", a wrong type), which the stream skips.
std::optional<CloudStreamChunk> parse_completion_chunk(std::string_view payload);

}  // namespace corvane::llm::cloud
