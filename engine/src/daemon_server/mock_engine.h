#pragma once
// `MockLmdEngine`: the engine of `daemon --mock`, which answers every operation at once from
// the request alone, without any model, so the daemon's protocol and tables run without
// weights. Stateless beyond its resident size; safe from any thread.

#include <cstdint>
#include <string_view>

#include "daemon_server/lmd_engine.h"

namespace corvane::daemon_server {

inline constexpr std::uint64_t kMockRssBytes = 268'435'456;  // 256 MiB
inline constexpr std::size_t kMockChannelCapacity = 8;
// A line of a user message that scripts the mock's answers under a grammar (the agent's steps).
inline constexpr std::string_view kMockActionPrefix = "mock-action: ";
inline constexpr std::string_view kMockFinalAction = R"({"thought":"","action":"final","answer":"done"})";

class MockLmdEngine final : public LmdEngine {
 public:
  explicit MockLmdEngine(std::uint64_t rss_bytes = kMockRssBytes) : rss_bytes_(rss_bytes) {}

  // A role loads as "mock-{role}", pinned for "summariser", "guardrail", "category" and
  // "embedder"; a hash loads as itself, never pinned.
  LmdResult<LoadOutcome> load_model(const daemon::ModelSpec& spec) override;
  LmdResult<void> unload_model(const daemon::ModelSpec& spec) override;
  // "echo: {last message's content}", then the end marker. Under a grammar, when a user message
  // holds lines starting with `kMockActionPrefix` (the latest such message counts), the rest
  // of line n+1 instead, n being the assistant messages that follow that message; past the last
  // line, `kMockFinalAction`. A scripted agent thus runs its steps from the turn's own text.
  LmdResult<InferReceiver> infer(InferCall call, std::stop_token stop = {}) override;
  // `dim` zeros per text.
  LmdResult<std::vector<std::vector<float>>> embed(std::vector<std::string> texts, std::uint32_t dim,
                                                   std::stop_token stop = {}) override;
  // Always "chat" at 0.5.
  LmdResult<daemon::ClassifiedReply> classify(std::string text, std::stop_token stop = {}) override;
  // "summary({bytes} chars)".
  LmdResult<std::string> summarise(std::string text, std::stop_token stop = {}) override;

 private:
  const std::uint64_t rss_bytes_;
};

}  // namespace corvane::daemon_server
