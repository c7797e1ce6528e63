/*
 * Adapts a gateway stream to the pulled reply that model callers read. Each pull hands out the
 * waiting head chunk first, then takes one item from the source and either decodes it as a chat
 * chunk or reads it as the final outcome. Once the reply has ended, by outcome, error or close,
 * later pulls give nothing and leave the source alone.
 */
#include "invocation/gateway/model_stream_relay.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "invocation/gateway/model_front.h"

namespace corvane::invocation::gateway {
namespace {

class ModelReplyItems final : public llm::PulledItems<llm::StreamItem> {
 public:
  ModelReplyItems(GatewayStream source, std::optional<llm::OllamaChatChunk> head)
      : source_(std::move(source)), head_(std::move(head)) {}

  std::optional<llm::StreamItem> next(Limit limit, std::stop_token stop) override {
    if (head_) return take_head();
    if (ended_) return std::nullopt;
    std::optional<StreamItem> item = limit ? source_.recv_for(*limit, stop) : source_.recv(stop);
    // Nothing arriving does not by itself end the reply: the limit may simply have run out, and
    // the reader can then pull again. Only a finished source sets the end.
    if (!item) {
      // A source that ended without its outcome ends the reply quietly, as an Ok one does.
      ended_ = source_.is_finished();
      return std::nullopt;
    }
    if (auto* chunk = std::get_if<StreamChunk>(&*item)) {
      auto decoded = targets::chat_chunk_of(std::move(chunk->value));
      if (decoded) return llm::StreamItem(std::move(*decoded));
      return end_with(EngineError::ai(fmt::format("stream chunk decode: {}", decoded.error().message())));
    }
    const InvocationOutcome& outcome = std::get<StreamFinal>(*item).outcome;
    if (outcome.variant == OutcomeVariant::Ok) {
      ended_ = true;
      return std::nullopt;
    }
    auto text = model_outcome_text(outcome);
    // Ok has already returned above, so the reader yields an error here; the fixed text just fills
    // the branch the type demands.
    return end_with(text ? EngineError::ai("model invocation failed") : text.error());
  }

  bool finished() const override { return !head_ && ended_; }

  void close() override {
    ended_ = true;
    head_.reset();
    source_.close();
  }

 private:
  llm::StreamItem take_head() {
    llm::StreamItem item(std::move(*head_));
    // A moved-from optional still counts as filled, so without the reset the next pull would take
    // the head a second time.
    head_.reset();
    return item;
  }

  llm::StreamItem end_with(EngineError error) {
    ended_ = true;
    source_.close();
    return fail(std::move(error));
  }

  GatewayStream source_;
  std::optional<llm::OllamaChatChunk> head_;
  bool ended_ = false;
};

}  // namespace

llm::ModelStream model_reply_stream(GatewayStream source, std::optional<llm::OllamaChatChunk> head) {
  return llm::ModelStream(std::make_unique<ModelReplyItems>(std::move(source), std::move(head)));
}

}  // namespace corvane::invocation::gateway
