#include "daemon_server/mock_engine.h"

#include <fmt/format.h>

namespace corvane::daemon_server {

namespace {

bool is_mock_pinned_role(std::string_view role) {
  return role == "summariser" || role == "guardrail" || role == "category" || role == "embedder";
}

}  // namespace

LmdResult<LoadOutcome> MockLmdEngine::load_model(const daemon::ModelSpec& spec) {
  if (spec.by == daemon::ModelSpec::By::Hash) return LoadOutcome{{spec.value, std::nullopt, rss_bytes_}, false};
  return LoadOutcome{{fmt::format("mock-{}", spec.value), spec.value, rss_bytes_}, is_mock_pinned_role(spec.value)};
}

LmdResult<void> MockLmdEngine::unload_model(const daemon::ModelSpec&) { return {}; }

LmdResult<InferReceiver> MockLmdEngine::infer(InferCall call, std::stop_token) {
  std::string text = call.messages.empty() ? std::string() : std::move(call.messages.back().content);
  auto started = llm::start_stream<InferItem>(
      "mock echo", kMockChannelCapacity,
      [text = std::move(text)](InferReceiver::Channel& sink, std::stop_token stop) {
        if (!sink.send(InferItem::piece(fmt::format("echo: {}", text)), stop)) return;
        (void)sink.send(InferItem::end(), stop);
      });
  if (!started) return tl::make_unexpected(LmdEngineError::engine(started.error().display()));
  return std::move(*started);
}

LmdResult<std::vector<std::vector<float>>> MockLmdEngine::embed(std::vector<std::string> texts, std::uint32_t dim,
                                                                std::stop_token) {
  return std::vector<std::vector<float>>(texts.size(), std::vector<float>(dim, 0.0f));
}

LmdResult<daemon::ClassifiedReply> MockLmdEngine::classify(std::string, std::stop_token) {
  return daemon::ClassifiedReply{"chat", 0.5f};
}

LmdResult<std::string> MockLmdEngine::summarise(std::string text, std::stop_token) {
  return fmt::format("summary({} chars)", text.size());
}

}  // namespace corvane::daemon_server
