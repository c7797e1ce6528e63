/*
 * Answers embedding requests by trying the daemon first for text and falling back to models run in
 * this process. A request's expected length is settled once and holds for both roads. The daemon
 * road reports any failure as "no answer", so control simply moves on; the in-process road gets a
 * model from its slot, runs it as a pool job and returns real errors. Slots and pool are shared
 * between threads, each under its own mutex, and neither mutex is held while a model is created or
 * run.
 */
#include "embeddings/embedding_provider.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "daemon/daemon_handle.h"
#include "daemon/embed.h"
#include "daemon/embedding_paths.h"
#include "embeddings/embedding_profile.h"
#include "runtime/task_pool.h"

namespace corvane::embeddings {
namespace {

constexpr std::string_view kLogTarget = "corvane_engine::embeddings";
// Creation and runs; a creation may wait on a download while a run of the other slot goes on.
constexpr std::size_t kWorkerThreads = 2;
constexpr std::size_t kCodeWidth = 768;

std::string_view slot_name(EmbeddingKind kind) { return kind == EmbeddingKind::Code ? "code" : "text"; }

std::size_t profile_width(EmbeddingProfile profile) { return profile == EmbeddingProfile::Small ? 384 : 1024; }

// Runs `job` on `pool` and waits for its result, or for `stop`: the job's own result inside,
// or, outside, Ai "{what} join: {cause}" for a job that threw or a wait that `stop` ended.
template <typename T>
Result<Result<T>> run_on_pool(runtime::TaskPool& pool, std::string name, std::string_view what, std::function<Result<T>()> job,
                      std::stop_token stop) {
  struct Outcome {
    std::mutex mutex;
    // The `_any` variant is needed because only it has a wait that takes a stop token.
    std::condition_variable_any done_changed;
    bool done = false;            // guarded by mutex
    std::optional<Result<T>> result;  // guarded by mutex
    std::string lost;             // guarded by mutex
  };
  // Shared ownership lets the caller leave on a stop while the job still runs: the job then
  // publishes into an outcome that it alone keeps alive.
  auto outcome = std::make_shared<Outcome>();
  (void)pool.submit(std::move(name), runtime::current_task_context(), [outcome, job = std::move(job)] {
    std::optional<Result<T>> result;
    std::string lost;
    // Whatever the job throws is caught here, so `done` is set in every case; otherwise the caller
    // would wait until its stop was requested, perhaps for ever.
    try {
      result.emplace(job());
    } catch (const std::exception& error) {
      lost = error.what();
    } catch (...) {
      lost = "the task ended without a result";
    }
    // The lock is taken only after the job has run. Held during the job, it would keep a stopped
    // caller from waking, since the wait must get the mutex back before it returns.
    std::lock_guard lock(outcome->mutex);
    outcome->result = std::move(result);
    outcome->lost = std::move(lost);
    outcome->done = true;
    outcome->done_changed.notify_all();
  });
  std::unique_lock lock(outcome->mutex);
  // The wait returns the predicate's last value, so a result that is already there when the stop
  // arrives is still used; false means stopped and not done.
  if (!outcome->done_changed.wait(lock, stop, [&] { return outcome->done; })) {
    return fail(EngineError::ai(fmt::format("{} join: cancelled", what)).with(EngineError::Cause::Cancelled));
  }
  if (!outcome->result) return fail(EngineError::ai(fmt::format("{} join: {}", what, outcome->lost)));
  // The job's own error stays in the inner result. A factory that returns an error thus gives a
  // successful outer result holding a failed one, and the callers word the two differently ("join"
  // against "init" or "embed").
  return Result<Result<T>>(std::move(*outcome->result));
}

}  // namespace

std::optional<std::filesystem::path> embedder_cache_dir() {
  if (env_get(daemon::kEmbedCacheVariable)) return std::nullopt;
  auto dir = config::resolve_data_dir("CORVANE_MODELS_DIR", "models") / "embeddings";
  // With an error code the call reports a failed creation through `error`, which becomes "none"
  // below.
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::nullopt;
  return dir;
}

void l2_normalize(std::vector<float>& vector) {
  float squares = 0.0f;
  for (float value : vector) squares += value * value;
  const float norm = std::sqrt(squares);
  // Written as a negation so that a NaN norm also returns here, because every comparison with NaN
  // is false. Otherwise {3, 4} has norm 5 and becomes {0.6, 0.8}.
  if (!(norm > 1e-8f)) return;
  for (float& value : vector) value /= norm;
}

EmbeddingProvider::EmbeddingProvider(EmbeddingProviderOptions options) : options_(std::move(options)) {}

// The pool, declared last, goes first: its queued jobs finish while the slots and options they
// use are still there.
EmbeddingProvider::~EmbeddingProvider() = default;

Result<runtime::TaskPool*> EmbeddingProvider::pool() {
  // Held across the start, so racing first requests get one pool. A failed start leaves `pool_`
  // empty and the next call tries again. The raw pointer stays valid as long as the provider,
  // since `pool_` is not replaced once set.
  std::lock_guard lock(pool_mutex_);
  if (!pool_) {
    auto started = runtime::TaskPool::start(kWorkerThreads);
    if (!started) return fail(started.error());
    pool_ = std::move(*started);
  }
  return pool_.get();
}

std::optional<EngineError> EmbeddingProvider::refused_for_now(Slot& slot, std::string_view what, EmbeddingModelId id,
                                                              const std::optional<std::filesystem::path>& cache_dir) {
  std::lock_guard lock(slot.mutex);
  if (!slot.failure) return std::nullopt;
  if (slot.failure->id != id || slot.failure->cache_dir != cache_dir) {
    // Another model or folder than the one that failed: the configuration changed.
    slot.failure.reset();
    slot.backoff.reset();
    return std::nullopt;
  }
  const auto now = monotonic_now();
  if (slot.backoff.due(now)) return std::nullopt;
  // Rounded up, so 29.2 s left reads as 30 and a fraction of a second does not read as 0.
  const auto left = std::chrono::ceil<std::chrono::seconds>(slot.backoff.remaining(now)).count();
  return EngineError::ai(fmt::format("{} init: {} (not tried again for {} s)", what, slot.failure->message, left));
}

Result<std::shared_ptr<const EmbeddingModel>> EmbeddingProvider::embedder(EmbeddingKind kind, std::stop_token stop) {
  Slot& slot = kind == EmbeddingKind::Code ? code_ : text_;
  {
    // The lock covers this look only; other requests can read the slot while a creation goes on.
    std::lock_guard lock(slot.mutex);
    if (slot.model) return slot.model;
  }
  const std::string what = fmt::format("{} embedder", slot_name(kind));
  EmbeddingModelId id = EmbeddingModelId::JinaEmbeddingsV2BaseCode;
  if (kind == EmbeddingKind::Text) {
    id = load_embedding_profile() == EmbeddingProfile::Small ? EmbeddingModelId::BgeSmallEnV15
                                                             : EmbeddingModelId::BgeLargeEnV15;
  }
  auto cache_dir = options_.cache_dir ? options_.cache_dir() : std::nullopt;
  // Asked before queueing, so a request inside the back-off fails at once and does not wait behind
  // another creation.
  if (auto refused = refused_for_now(slot, what, id, cache_dir)) return fail(std::move(*refused));
  auto permit = slot.creating.acquire(stop);
  if (!permit) return fail(EngineError::ai(fmt::format("{} join: cancelled", what)).with(EngineError::Cause::Cancelled));
  {
    // The slot is looked at again because the previous holder of the permit may have filled it;
    // without this, each waiting request would create a model of its own.
    std::lock_guard lock(slot.mutex);
    if (slot.model) return slot.model;
  }
  // A creation that failed while this request waited for its turn counts for it too.
  if (auto refused = refused_for_now(slot, what, id, cache_dir)) return fail(std::move(*refused));
  auto workers = pool();
  if (!workers) return fail(EngineError::ai(fmt::format("{} join: {}", what, workers.error().message())));
  // The stop token goes to the factory as well as to the wait below, so a stop also reaches the
  // creation itself. The folder is the one read above, which keeps the attempt and a recorded
  // failure about the same pair.
  std::function<Result<std::shared_ptr<const EmbeddingModel>>()> create = [this, id, cache_dir, stop] {
    return options_.create(id, cache_dir, stop);
  };
  auto joined = run_on_pool(**workers, fmt::format("{} init", what), what, std::move(create), stop);
  if (!joined) return fail(joined.error());
  if (!*joined) {
    const std::string& cause = joined->error().message();
    // A stopped request says nothing of the model: the next one tries at once.
    if (!joined->error().is(EngineError::Cause::Cancelled) && !stop.stop_requested()) {
      std::lock_guard lock(slot.mutex);
      // Model and folder are stored with the message because `refused_for_now` compares both to
      // tell a repeat from a changed configuration.
      slot.failure = Failure{id, cache_dir, cause};
      slot.backoff.failed(monotonic_now());
    }
    return fail(EngineError::ai(fmt::format("{} init: {}", what, cause)));
  }
  std::lock_guard lock(slot.mutex);
  slot.model = std::move(**joined);
  slot.failure.reset();
  slot.backoff.reset();
  return slot.model;
}

Result<Vectors> EmbeddingProvider::embed_in_process(EmbeddingKind kind, std::span<const std::string> texts,
                                                    std::optional<std::size_t> expected, std::stop_token stop) {
  if (texts.empty()) return Vectors{};
  auto model = embedder(kind, stop);
  if (!model) return fail(model.error());
  auto workers = pool();
  if (!workers) return fail(EngineError::ai(fmt::format("embed join: {}", workers.error().message())));
  // The job owns its texts: a caller that stops waiting must not leave it reading freed ones.
  std::function<Result<Vectors>()> run = [model = *model, owned = std::vector<std::string>(texts.begin(), texts.end())] {
    return model->embed(owned);
  };
  auto joined = run_on_pool(**workers, "embed", "embed", std::move(run), stop);
  if (!joined) return fail(joined.error());
  if (!*joined) return fail(EngineError::ai(fmt::format("embed: {}", joined->error().message())));
  auto vectors = std::move(*joined);
  // A text model created under the large profile still gives 1024 values after a switch to small,
  // so the request fails with "got 1024 expected 384". Without `expected`, any width passes.
  for (auto& vector : *vectors) {
    if (expected && vector.size() != *expected) {
      return fail(EngineError::ai(
          fmt::format("embedding dimension mismatch: got {} expected {}", vector.size(), *expected)));
    }
  }
  for (auto& vector : *vectors) l2_normalize(vector);
  return vectors;
}

// None means "go on without the daemon", never an error for the caller. No link and an unreachable
// daemon are silent; other failures, and answers of the wrong shape, leave an info line.
std::optional<Vectors> EmbeddingProvider::through_daemon(std::span<const std::string> texts, std::uint64_t expected,
                                                         bool daemon_only, std::stop_token stop) {
  // When `current_daemon` is set its answer is final: if it returns null, `options_.daemon` is not
  // tried instead.
  const std::shared_ptr<daemon::DaemonHandle> link =
      options_.current_daemon ? options_.current_daemon() : options_.daemon;
  if (!link) return std::nullopt;
  // The daemon call takes 32 bits, so a larger length is sent as 4294967295 instead of wrapping to
  // a small one. The check of the reply below still compares with the full value.
  const auto dim = static_cast<std::uint32_t>(std::min<std::uint64_t>(expected, std::numeric_limits<std::uint32_t>::max()));
  auto reply = daemon::daemon_embed(*link, std::vector<std::string>(texts.begin(), texts.end()), dim, stop);
  if (!reply) {
    if (!reply.error().is(EngineError::Cause::Unreachable)) {
      log_info(kLogTarget, fmt::format("daemon embeddings not used ({})", reply.error().message()));
    }
    return std::nullopt;
  }
  bool fits = reply->vectors.size() == texts.size();
  for (const auto& vector : reply->vectors) fits = fits && vector.size() == expected;
  if (!fits) {
    log_info(kLogTarget, fmt::format("daemon embeddings not used ({} vectors for {} texts, {} values expected)",
                                     reply->vectors.size(), texts.size(), expected));
    return std::nullopt;
  }
  if (!daemon_only) {
    for (auto& vector : reply->vectors) l2_normalize(vector);
  }
  return std::move(reply->vectors);
}

Result<Vectors> EmbeddingProvider::embed_via_provider(const EmbeddingRequest& request, std::stop_token stop) {
  if (request.texts.empty()) return Vectors{};
  if (request.kind == EmbeddingKind::Code) {
    if (request.daemon_only) return Vectors{};
    return embed_in_process(EmbeddingKind::Code, request.texts, kCodeWidth, std::move(stop));
  }
  // A given `dim` also spares reading the profile file. Under the small profile, without `dim`,
  // both roads must return 384 values.
  const std::uint64_t expected = request.dim ? *request.dim : profile_width(load_embedding_profile());
  if (auto vectors = through_daemon(request.texts, expected, request.daemon_only, stop)) return std::move(*vectors);
  // The empty result stands for "no daemon answer", so a `daemon_only` caller must compare its
  // size with the number of texts.
  if (request.daemon_only) return Vectors{};
  return embed_in_process(EmbeddingKind::Text, request.texts, static_cast<std::size_t>(expected), std::move(stop));
}

EmbeddingProvider& embedding_provider() {
  // Never destroyed: a request may still be running on another thread while the process exits.
  static auto* provider = new EmbeddingProvider(EmbeddingProviderOptions{.current_daemon = daemon::daemon_handle});
  return *provider;
}

Result<Vectors> embed_via_provider(const EmbeddingRequest& request, std::stop_token stop) {
  return embedding_provider().embed_via_provider(request, std::move(stop));
}

// `texts` is a local copy that the span below views, and it lives until the call returns. Passing
// no expected length accepts whatever width the model has.
Result<Vectors> embed_texts(const InProcessEmbedder& embedder, std::vector<std::string> texts, std::stop_token stop) {
  return embedder.provider().embed_in_process(EmbeddingKind::Text, texts, std::nullopt, std::move(stop));
}

}  // namespace corvane::embeddings
