#pragma once
// The embedding provider: the one place where engine code's embedding requests are answered.
// Text goes to the local model daemon when a connection to it can be had, and is checked
// there (one vector per text, each of the expected length); otherwise, and for code always,
// the texts are embedded in this process by the runner's models. Every vector handed back is
// L2-normalised, except the daemon's under `daemon_only`, which come back as received.
//
// In-process models are created lazily, one per slot (text, code), by the first request that
// needs one; concurrent first requests wait for that one creation. A failed creation leaves
// the slot empty and is not tried again for a while (30 s, doubling with each failure up to
// 10 min): requests meanwhile get its error at once, with the time left, so a missing model is
// not fetched again on every turn. A request for another model or cache folder than the one
// that failed (the configuration changed) tries at once. A filled slot keeps its model for the
// provider's life. The text model is the one the profile named at creation: a profile changed
// later changes the expected length but not the model, and such requests fail with the
// dimension-mismatch message until the process restarts.
//
// Model creation and runs happen on the provider's own worker threads; the caller waits with
// its stop token, and stopping ends the wait (the work itself runs to its end). Every member
// is safe from any thread. The provider must outlive its requests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "embeddings/embedding_model.h"
#include "runtime/fair_semaphore.h"
#include "runtime/retry_backoff.h"

namespace corvane::runtime {
class TaskPool;
}
namespace corvane::daemon {
class DaemonHandle;
}

namespace corvane::embeddings {

enum class EmbeddingKind { Text, Code };

struct EmbeddingRequest {
  std::span<const std::string> texts;
  std::optional<std::uint64_t> dim;  // the length the caller requires; text only
  EmbeddingKind kind = EmbeddingKind::Text;
  bool daemon_only = false;  // never the in-process models: empty results instead
};

// The directory the provider hands the runner: none when `CORVANE_EMBED_CACHE_DIR` is set at
// all (even empty: the runner then follows its own setting); otherwise "embeddings" under the
// models directory, created when missing, or none when it cannot be created.
std::optional<std::filesystem::path> embedder_cache_dir();

// Divides `vector` by its L2 norm (squares summed as 32-bit floats) when that norm exceeds
// 1e-8; an all-zero, near-zero or empty vector is left as it is.
void l2_normalize(std::vector<float>& vector);

// `create_embedding_model` in production; a test seam.
using EmbedderFactory = std::function<Result<std::shared_ptr<const EmbeddingModel>>(
    EmbeddingModelId id, const std::optional<std::filesystem::path>& cache_dir, std::stop_token stop)>;

struct EmbeddingProviderOptions {
  // The daemon link to try first for text; none: text is always embedded in the process.
  std::shared_ptr<daemon::DaemonHandle> daemon;
  // When set, asked at each request for that link instead of `daemon`: the process's provider
  // reads the handle installed now, so a daemon installed after its first use still reaches it.
  std::function<std::shared_ptr<daemon::DaemonHandle>()> current_daemon;
  EmbedderFactory create = create_embedding_model;
  // Where the runner keeps its models; `embedder_cache_dir` is asked at each creation.
  std::function<std::optional<std::filesystem::path>()> cache_dir = embedder_cache_dir;
};

class EmbeddingProvider {
 public:
  explicit EmbeddingProvider(EmbeddingProviderOptions options);
  ~EmbeddingProvider();
  EmbeddingProvider(const EmbeddingProvider&) = delete;
  EmbeddingProvider& operator=(const EmbeddingProvider&) = delete;

  // One vector per text, in order. Text expects `dim`, else 384 under the small profile and
  // 1024 otherwise; code expects 768 whatever `dim` says. No texts, or `daemon_only` without
  // an accepted daemon answer (code always): an empty result. Ai errors: "text embedder init:
  // {}" / "code embedder init: {}", "... join: {}", "embed: {}", "embed join: {}" and
  // "embedding dimension mismatch: got {} expected {}".
  Result<Vectors> embed_via_provider(const EmbeddingRequest& request, std::stop_token stop = {});

  // The slot's model on the texts, never the daemon: every vector checked against `expected`
  // when given, then normalised.
  Result<Vectors> embed_in_process(EmbeddingKind kind, std::span<const std::string> texts,
                                   std::optional<std::size_t> expected, std::stop_token stop = {});

 private:
  // The last creation that failed: what it was for and why.
  struct Failure {
    EmbeddingModelId id;
    std::optional<std::filesystem::path> cache_dir;
    std::string message;
  };

  struct Slot {
    std::mutex mutex;                             // guards the three below, held only to read or store them
    std::shared_ptr<const EmbeddingModel> model;  // empty until a creation succeeded
    std::optional<Failure> failure;               // since the last success
    runtime::RetryBackoff backoff;                // after `failure`
    runtime::FairSemaphore creating{1};           // held across one creation
  };

  Result<std::shared_ptr<const EmbeddingModel>> embedder(EmbeddingKind kind, std::stop_token stop);
  // The error a request for `id` in `cache_dir` gets without an attempt while the slot's last
  // failure, for the same model and folder, waits out its back-off; none when it may try.
  static std::optional<EngineError> refused_for_now(Slot& slot, std::string_view what, EmbeddingModelId id,
                                                    const std::optional<std::filesystem::path>& cache_dir);
  std::optional<Vectors> through_daemon(std::span<const std::string> texts, std::uint64_t expected, bool daemon_only,
                                        std::stop_token stop);
  Result<runtime::TaskPool*> pool();

  // Set at construction, then read-only.
  const EmbeddingProviderOptions options_;
  Slot text_;
  Slot code_;

  std::mutex pool_mutex_;                   // guards `pool_`
  std::unique_ptr<runtime::TaskPool> pool_;  // started at first use
};

// The process's provider, over the engine's daemon link; built on first use, never destroyed.
EmbeddingProvider& embedding_provider();

// `embedding_provider().embed_via_provider`.
Result<Vectors> embed_via_provider(const EmbeddingRequest& request, std::stop_token stop = {});

// The in-process road alone, for the daemon's own engine: the process provider's text model
// (the profile's, at its own width), never the daemon. Carries no state; copy freely.
class InProcessEmbedder {
 public:
  InProcessEmbedder() = default;
  explicit InProcessEmbedder(EmbeddingProvider& provider) : provider_(&provider) {}

  EmbeddingProvider& provider() const { return provider_ ? *provider_ : embedding_provider(); }

 private:
  EmbeddingProvider* provider_ = nullptr;  // none: the process's provider
};

// One normalised vector per text at the text model's own width; no texts, no model run.
Result<Vectors> embed_texts(const InProcessEmbedder& embedder, std::vector<std::string> texts,
                            std::stop_token stop = {});

}  // namespace corvane::embeddings
