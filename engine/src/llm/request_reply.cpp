/*
 * Sends the text chunks of a generation into its reply channel and closes the channel after one
 * ending, a final chunk or an error. `finish`, `fail` and the destructor all meet in
 * `deliver_ending`, and `ended_` lets only the first of them through.
 */
#include "llm/request_reply.h"

#include <chrono>
#include <exception>
#include <thread>

#include <fmt/format.h>

namespace corvane::llm {

OllamaChatChunk reply_content_chunk(std::string model, std::string text) {
  return assistant_chunk(std::move(model), std::move(text));
}

OllamaChatChunk reply_done_chunk(std::string model) {
  return OllamaChatChunk{std::move(model), std::nullopt, true, std::string("stop")};
}

RequestReply::RequestReply(ReplyChannel& channel, std::string model, std::stop_token stop)
    : channel_(channel), model_(std::move(model)), stop_(std::move(stop)) {}

RequestReply::~RequestReply() {
  // This can hold up the destroying thread for as long as `deliver_ending` waits for room.
  if (!ended_) fail(EngineError::ai("local generation ended without a reply"));
}

bool RequestReply::send_text(std::string text) {
  if (ended_) return false;
  return channel_.send(StreamItem(reply_content_chunk(model_, std::move(text))), stop_);
}

void RequestReply::finish() {
  if (ended_) return;
  // Set before the delivery, so that no later call, the destructor's included, sends a second
  // ending.
  ended_ = true;
  deliver_ending(StreamItem(reply_done_chunk(model_)));
}

void RequestReply::fail(EngineError error) {
  if (ended_) return;
  ended_ = true;
  deliver_ending(StreamItem(tl::unexpect, std::move(error)));
}

void RequestReply::deliver_ending(StreamItem item) {
  // The item is passed without a move because the loop below may have to offer it again. A closed
  // channel skips the loop, as no wait could help there.
  if (!channel_.send(item, stop_) && !channel_.is_closed()) {
    // Stopped while a slow reader keeps the channel full: give it a bounded while to make
    // room, so the reply does not end without its last item unless nobody reads at all.
    const auto deadline = std::chrono::steady_clock::now() + kEndingGrace;
    while (!channel_.try_send(item) && !channel_.is_closed() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  channel_.close();
}

void run_guarded(RequestReply& reply, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    // Does nothing if `body` had already ended the request before it threw.
    reply.fail(EngineError::ai(fmt::format("local generation failed: {}", error.what())));
  } catch (...) {
    reply.fail(EngineError::ai("local generation failed: unknown exception"));
  }
}

}  // namespace corvane::llm
