#pragma once
// The complexity gate's settings for one turn and its internal scorer. The scorer refines the
// keyword heuristic with a semantic step when the embedding route can embed the request: the
// request's vector is compared with the centroids of two built-in exemplar sets (lookup
// questions, multi-step jobs) and the gap between the two similarities shifts the score.
//
// `ComplexityCentroids` is the one piece of state: built by the first request that needs it
// (a failed build is tried again after a back-off), shared by every turn (every copy of the settings holds the same cell) and kept for the life
// of the process. Safe from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/error.h"
#include "flow/complexity_heuristic.h"
#include "routing/model_caps.h"
#include "runtime/retry_backoff.h"

namespace corvane::config {
struct ComplexitySection;
}

namespace corvane::flow {

// How the gate asks its analyzer model: (model, system prompt, user content, stop) → the reply
// text or an error text. It returns soon after `stop` fires. The served-turn driver hands one in
// for each turn, made by `routing_analyzer` (complexity_call.h) over the turn's client.
using AnalyzerInvoker = std::function<tl::expected<std::string, std::string>(
    std::string_view model, std::string_view system, std::string_view user, std::stop_token stop)>;

// The eight lookup and six multi-step exemplar requests whose centroids the semantic step uses.
std::span<const std::string> lookup_exemplars();
std::span<const std::string> multi_step_exemplars();

// A once-cell for the two exemplar centroids. One request builds while concurrent requests
// wait for it; they then read the stored centroids. A failed build is not tried again until
// its back-off has passed (30 s, doubling with each failure up to 10 min): while the embedding
// model is missing, its fetch is not attempted on every turn, and the failure is said once per
// wait. Reading a built cell takes no lock.
class ComplexityCentroids {
 public:
  struct Vectors {
    std::vector<float> lookup;
    std::vector<float> multi_step;
  };
  using Builder = std::function<Result<Vectors>()>;

  // Why a request gets no centroids: the last build's error, and whether it was said already
  // (the request found that failure waiting out its back-off and built nothing itself).
  struct Unavailable {
    EngineError error;
    bool already_said = false;
  };

  // The stored centroids, built with `build` first when none are stored yet and the last
  // failure's back-off (if any) has passed. A failed build stores nothing.
  tl::expected<const Vectors*, Unavailable> get_or_build(const Builder& build);

 private:
  std::mutex build_mutex_;  // held by the one request that builds
  std::atomic<bool> ready_{false};
  Vectors vectors_;  // written once under build_mutex_ before ready_ is set, then read-only
  std::optional<EngineError> failure_;  // guarded by build_mutex_; the last build's, until one succeeds
  runtime::RetryBackoff backoff_;       // guarded by build_mutex_
};

struct ComplexityGateConfig {
  float threshold = 0.65f;  // plan when threshold <= score
  float heuristic_weight = 0.55f;
  float semantic_weight = 0.45f;
  std::shared_ptr<ComplexityCentroids> centroids = std::make_shared<ComplexityCentroids>();
  // Absent: the semantic step is skipped. Its value has no other effect on scoring.
  std::optional<routing::ModelBand> model_band;
  // The model the analyzer asks (a role name); absent: no analyzer, the internal score stands.
  std::optional<std::string> analyzer_model;
  // Filled per turn by the served-turn driver (serve/turn/turn_driver.cpp) with
  // `routing_analyzer` over the turn's client.
  std::shared_ptr<const AnalyzerInvoker> analyzer;
  std::chrono::milliseconds analyzer_timeout{600};  // 0 counts as 1 ms
};

// The gate settings the start-up sequence fixes from `ai-config.toml`: the threshold
// (`threshold_pct` / 100, clamped to 0..1) and the analyzer's time limit, with a fresh
// centroid cell; no model band and no analyzer yet.
ComplexityGateConfig complexity_gate_from_section(const config::ComplexitySection& section);

// The sum of the vectors of the first one's length (others skipped), divided by their number
// and scaled to unit length when its norm exceeds 1e-8; empty for no vectors or an empty first.
std::vector<float> centroid_of(std::span<const std::vector<float>> vectors);

// `centroid_of` the texts' vectors, embedded in one call; the embedding error passes through.
Result<std::vector<float>> embed_exemplar_centroid(std::span<const std::string> texts, std::stop_token stop = {});

// The gate's own assessment of `request`: the heuristic, refined by the semantic step when the
// request is not blank, a model band is set and the embeddings work (each failure is logged as
// a warning and leaves the heuristic alone). A prior user message that is not blank adds
// " · with prior context" to the explanation and nothing to the score. Never fails.
ComplexityAssessment score_complexity_internal(const ComplexityGateConfig& gate, std::string_view request,
                                               std::optional<std::string_view> prior_user_message,
                                               std::stop_token stop = {});

}  // namespace corvane::flow
