/*
 * Sends one generation's reply into a channel and makes sure it ends once. Text goes out through
 * send_text until finish or fail sets ended_, sends the last item and closes the channel; later
 * calls do nothing. run_guarded turns an exception from the generation body into such a failure.
 */
#include "llm/llama/request_reply.h"

#include <exception>

#include <fmt/format.h>

namespace corvane::llm::llama {

OllamaChatChunk llama_content_chunk(std::string model, std::string text) {
  return assistant_chunk(std::move(model), std::move(text));
}

OllamaChatChunk llama_done_chunk(std::string model) {
  return OllamaChatChunk{std::move(model), std::nullopt, true, std::string("stop")};
}

RequestReply::RequestReply(ReplyChannel& channel, std::string model, std::stop_token stop)
    : channel_(channel), model_(std::move(model)), stop_(std::move(stop)) {}

RequestReply::~RequestReply() {
  // Reached when the owner returns without finish or fail, so the consumer gets an error instead
  // of waiting on an open channel.
  if (!ended_) fail(EngineError::ai("local generation ended without a reply"));
}

bool RequestReply::send_text(std::string text) {
  if (ended_) return false;
  return channel_.send(StreamItem(llama_content_chunk(model_, std::move(text))), stop_);
}

void RequestReply::finish() {
  if (ended_) return;
  ended_ = true;
  (void)channel_.send(StreamItem(llama_done_chunk(model_)), stop_);
  channel_.close();
}

void RequestReply::fail(EngineError error) {
  if (ended_) return;
  ended_ = true;
  (void)channel_.send(StreamItem(tl::unexpect, std::move(error)), stop_);
  channel_.close();
}

void run_guarded(RequestReply& reply, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    // Has no effect if the body had already ended the reply before it threw.
    reply.fail(EngineError::ai(fmt::format("local generation failed: {}", error.what())));
  } catch (...) {
    reply.fail(EngineError::ai("local generation failed: unknown exception"));
  }
}

}  // namespace corvane::llm::llama
