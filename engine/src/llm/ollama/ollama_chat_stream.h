#pragma once
// The reader of a streamed Ollama chat reply: it cuts the body into lines, reads each
// non-blank line as one `OllamaChatChunk` and hands it on, until the chunk whose "done" is
// true. It owns the body, the cancel signal and the sink's sending side for its whole life.
//
// How a stream ends, seen by the consumer:
//   - after the done chunk (later lines are ignored);
//   - with one error item: a line that is not a chunk ("Ollama parse: {} -- line: {}"), a
//     line that carries the server's {"error": …} ("Ollama error: {}"), a body failure
//     ("Ollama stream: {}"), a body that goes silent too long, or a body that ends without
//     a done chunk ("Ollama stream ended before the reply was done");
//   - with nothing more when the caller cancels or drops the receiver.
// A last line without a closing line feed is not read: a body cut off in the middle of a line
// ends like any body without a done chunk.

#include <chrono>
#include <optional>
#include <stop_token>

#include "llm/client.h"
#include "llm/egress/reply_body.h"

namespace corvane::llm::ollama {

void read_ollama_chat_stream(std::chrono::steady_clock::time_point started, CancelSignal cancel, ReplyBody source,
                             runtime::BoundedChannel<StreamItem>& sink, std::stop_token stop,
                             std::optional<std::chrono::milliseconds> silence_limit = std::nullopt);

}  // namespace corvane::llm::ollama
