#pragma once
// `LocalLmdEngine`: the daemon's engine that runs models in the daemon process, text through
// the local llama client and embeddings through the in-process embedding road (never back
// through a daemon). Loading only names a model and estimates its resident size from the
// built-in role table; the llama client loads weights itself at first use. Holds no lock of its
// own; the client and the embedder guard their own state. Shared by every connection.

#include <cstdint>
#include <memory>
#include <string_view>

#include "daemon_server/lmd_engine.h"
#include "embeddings/embedding_provider.h"

namespace corvane::llm {
class ModelClient;
}

namespace corvane::daemon_server {

// Capacities of an inference's channel: a one-shot reply (text and end marker) and a stream.
inline constexpr std::size_t kOneShotChannelCapacity = 2;
inline constexpr std::size_t kStreamChannelCapacity = 64;
// The resident size reported for a key that is no built-in role.
inline constexpr std::uint64_t kUnlistedModelRssBytes = 2'147'483'648;
inline constexpr float kClassifyConfidence = 0.7f;
// The summarise operation's system prompt, sent exactly (119 bytes).
extern const std::string_view kSummarySystemPrompt;

// The built-in role's resident estimate in bytes (GiB × 2^30, truncated); none for other keys.
std::optional<std::uint64_t> builtin_model_rss_bytes(std::string_view key);

class LocalLmdEngine final : public LmdEngine {
 public:
  // `llama` is the local llama client (`llm::llama::new_local_engine()` in the daemon; a
  // scripted client in tests).
  LocalLmdEngine(std::shared_ptr<const llm::ModelClient> llama, embeddings::InProcessEmbedder embedder)
      : llama_(std::move(llama)), embedder_(embedder) {}

  LmdResult<LoadOutcome> load_model(const daemon::ModelSpec& spec) override;
  LmdResult<void> unload_model(const daemon::ModelSpec& spec) override;
  // A grammar: one constrained completion; else `format_json`: one JSON completion; else a
  // stream forwarded piece by piece by its own task.
  LmdResult<InferReceiver> infer(InferCall call, std::stop_token stop = {}) override;
  // At the embedding model's own width: `dim` is not used (the caller compares lengths).
  LmdResult<std::vector<std::vector<float>>> embed(std::vector<std::string> texts, std::uint32_t dim,
                                                   std::stop_token stop = {}) override;
  // The built-in "classify" model with the classifier prompt; an unusable reply reads "chat".
  LmdResult<daemon::ClassifiedReply> classify(std::string text, std::stop_token stop = {}) override;
  LmdResult<std::string> summarise(std::string text, std::stop_token stop = {}) override;

 private:
  // Set at construction, then read-only.
  const std::shared_ptr<const llm::ModelClient> llama_;
  const embeddings::InProcessEmbedder embedder_;
};

// The daemon's local engine: `llm::llama::new_local_engine()` and the process's embedder.
std::shared_ptr<LmdEngine> new_local_lmd_engine();

}  // namespace corvane::daemon_server
