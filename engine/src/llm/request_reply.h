#pragma once
// The sending side of one local generation request (llama.cpp or ONNX Runtime), and the
// rule that every request ends with exactly one final chunk or one error item. A reply
// channel that just closed would read as a complete (truncated) reply, so every way out of a
// generation or session thread, an exception included, goes through here: a `RequestReply`
// that is destroyed without having ended its request sends an error item first.
//
// Owned by the one thread that generates the request; not shared.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "core/error.h"
#include "llm/client.h"
#include "runtime/channel.h"

namespace corvane::llm {

using ReplyChannel = runtime::BoundedChannel<StreamItem>;

// A content chunk of `text` from `model`, and the final chunk (no message, done, "stop").
OllamaChatChunk reply_content_chunk(std::string model, std::string text);
OllamaChatChunk reply_done_chunk(std::string model);

class RequestReply {
 public:
  // Sends wait for room; they give up when `stop` fires or the receiver is gone. `channel`
  // must outlive the reply.
  RequestReply(ReplyChannel& channel, std::string model, std::stop_token stop = {});
  ~RequestReply();
  RequestReply(const RequestReply&) = delete;
  RequestReply& operator=(const RequestReply&) = delete;

  const std::string& model() const { return model_; }

  // A content chunk; false when nobody receives any more.
  bool send_text(std::string text);
  // Ends the request with the final chunk, or with `error`, and closes the channel. Only the
  // first ending counts.
  void finish();
  void fail(EngineError error);
  bool ended() const { return ended_; }

 private:
  static constexpr std::chrono::seconds kEndingGrace{2};
  void deliver_ending(StreamItem item);

  ReplyChannel& channel_;
  std::string model_;
  std::stop_token stop_;
  bool ended_ = false;
};

// Runs `body`; an exception that escapes it ends the request with an Ai error item
// ("local generation failed: {what}"). A body that returns without ending the request ends
// it with an error too (by the reply's destructor).
void run_guarded(RequestReply& reply, const std::function<void()>& body);

}  // namespace corvane::llm
