/*
 * Produces predictable answers from the request alone, for running the daemon without weights. An
 * inference first looks for a script in the conversation and otherwise echoes the last message;
 * both go through a task and channel like a real reply. No position in the script is stored: it is
 * worked out from the messages at each call, so the caller has to send the history back.
 */
#include "daemon_server/mock_engine.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace corvane::daemon_server {

namespace {

bool is_mock_pinned_role(std::string_view role) {
  return role == "summariser" || role == "guardrail" || role == "category" || role == "embedder";
}

// The scripted actions: the rest of each such line of the latest user message that has any, and
// where that message stands.
std::pair<std::vector<std::string>, std::size_t> scripted_actions(const std::vector<daemon::WireMessage>& messages) {
  // Walks from the newest message to the oldest; testing before the decrement keeps the unsigned
  // index from wrapping and handles an empty list.
  for (std::size_t at = messages.size(); at-- > 0;) {
    if (messages[at].role != "user") continue;
    std::vector<std::string> actions;
    std::string_view text = messages[at].content;
    while (!text.empty()) {
      // Without a further newline `find` answers npos, and the minimum makes the rest of the text
      // the last line.
      const std::size_t end = std::min(text.find('\n'), text.size());
      if (std::string_view line = text.substr(0, end); line.starts_with(kMockActionPrefix)) {
        actions.emplace_back(line.substr(kMockActionPrefix.size()));
      }
      // Clamped because the last line may have no newline to skip, and removing more than the view
      // holds is undefined.
      text.remove_prefix(std::min(end + 1, text.size()));
    }
    // A user message without actions does not end the search, so an older script stays in force.
    if (!actions.empty()) return {std::move(actions), at};
  }
  return {};
}

// Under a grammar, the scripted action for this step: the one after as many as the
// conversation answered since the script, then the final one.
std::optional<std::string> scripted_reply(const InferCall& call) {
  if (!call.grammar) return std::nullopt;
  const auto [actions, at] = scripted_actions(call.messages);
  if (actions.empty()) return std::nullopt;
  // With actions A and B, no assistant message after the script gives A, one gives B, and two or
  // more give the final action. Counting from the script's message leaves out replies to earlier
  // turns.
  const auto answered = static_cast<std::size_t>(
      std::count_if(call.messages.begin() + static_cast<std::ptrdiff_t>(at), call.messages.end(),
                    [](const daemon::WireMessage& m) { return m.role == "assistant"; }));
  return answered < actions.size() ? actions[answered] : std::string(kMockFinalAction);
}

}  // namespace

LmdResult<LoadOutcome> MockLmdEngine::load_model(const daemon::ModelSpec& spec) {
  if (spec.by == daemon::ModelSpec::By::Hash) return LoadOutcome{{spec.value, std::nullopt, rss_bytes_}, false};
  // Pinning goes by the role as requested, not by the key from `engine_model_key`: "summariser" is
  // pinned, "summarization" is not.
  return LoadOutcome{{fmt::format("mock-{}", spec.value), spec.value, rss_bytes_}, is_mock_pinned_role(spec.value)};
}

LmdResult<void> MockLmdEngine::unload_model(const daemon::ModelSpec&) { return {}; }


LmdResult<InferReceiver> MockLmdEngine::infer(InferCall call, std::stop_token) {
  // Must come before the echo below, which moves content out of the messages this reads.
  if (auto scripted = scripted_reply(call)) {
    auto started = llm::start_stream<InferItem>(
        "mock script", kMockChannelCapacity,
        [text = std::move(*scripted)](InferReceiver::Channel& sink, std::stop_token stop) {
          if (!sink.send(InferItem::piece(text), stop)) return;
          (void)sink.send(InferItem::end(), stop);
        });
    if (!started) return tl::make_unexpected(LmdEngineError::engine(started.error().display()));
    return std::move(*started);
  }
  // The last message is echoed whatever its role; with no messages the reply is "echo: " and
  // nothing more.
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
  // `size` counts bytes, so a two-byte UTF-8 letter counts as 2.
  return fmt::format("summary({} chars)", text.size());
}

}  // namespace corvane::daemon_server
