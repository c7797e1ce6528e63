/*
 * Scores a request with the keyword heuristic and, when embeddings are available, shifts that
 * score by how much closer the request lies to sample multi-step jobs than to sample lookups. The
 * gap comes from the shared centroid cell, which embeds the samples through a callback while it is
 * empty, and then from embedding the request itself. Anything missing on this path yields an empty
 * gap instead of an error, so the heuristic score stands. The cell's mutex, flag and back-off
 * decide which request builds and when.
 */
#include "flow/complexity_gate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "config/ai_config.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "invocation/gateway/embed_text.h"

namespace corvane::flow {

namespace {

constexpr std::string_view kLogTarget = "corvane_engine::agent::complexity";

// The function-local static is set up once, even when several threads call at the same time, and
// the public span accessors point into it.
const std::vector<std::string>& lookup_texts() {
  static const std::vector<std::string> texts = {
      "which kubectl context am i connected to right now",
      "is my cluster healthy and are all the pods running",
      "show me the recent logs for the api service",
      "what line of code opens the connection to the database",
      "list the containers currently running on this host",
      "how many replicas does the web deployment have",
      "what is the current git branch and is it clean",
      "tell me the status of the most recent deployment",
  };
  return texts;
}

const std::vector<std::string>& multi_step_texts() {
  static const std::vector<std::string> texts = {
      "refactor the authentication module and add tests for every edge case",
      "investigate why the nightly deploy keeps failing and fix the root cause",
      "migrate the database schema to the new format and update all call sites",
      "audit the repository for security issues and produce a remediation plan",
      "set up a ci pipeline that builds, tests, and deploys on every push to main",
      "diagnose the memory leak in the worker and roll out a patched build",
  };
  return texts;
}

// The dot product when both have the same, non-zero length; else 0.
float similarity(const std::vector<float>& a, const std::vector<float>& b) {
  // A centroid can be empty, since `centroid_of` gives no values for empty input; 0 against both
  // centroids makes the gap 0, which `explain_complexity` maps to a neutral 0.5.
  if (a.empty() || a.size() != b.size()) return 0.0f;
  float sum = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

Result<ComplexityCentroids::Vectors> build_centroids(std::stop_token stop) {
  auto lookup = embed_exemplar_centroid(lookup_exemplars(), stop);
  if (!lookup) return fail(lookup.error());
  auto multi_step = embed_exemplar_centroid(multi_step_exemplars(), stop);
  if (!multi_step) return fail(multi_step.error());
  return ComplexityCentroids::Vectors{std::move(*lookup), std::move(*multi_step)};
}

// The gap between the request's similarity to the multi-step and to the lookup centroid, or
// none when the semantic step cannot run (each reason logged).
std::optional<float> semantic_gap(const ComplexityGateConfig& gate, std::string_view request, std::stop_token stop) {
  if (!gate.centroids) return std::nullopt;
  auto centroids = gate.centroids->get_or_build([&] { return build_centroids(stop); });
  if (!centroids) {
    if (!centroids.error().already_said) {
      log_warn(kLogTarget, fmt::format("complexity: centroids unavailable ({})", centroids.error().error.display()));
    }
    return std::nullopt;
  }
  auto vector = invocation::gateway::embed_text(request, stop);
  if (!vector) {
    log_warn(kLogTarget, fmt::format("complexity: semantic embed skipped ({})", vector.error().display()));
    return std::nullopt;
  }
  // Positive means closer to the multi-step samples: 0.70 against 0.50 gives +0.20.
  return similarity(*vector, (*centroids)->multi_step) - similarity(*vector, (*centroids)->lookup);
}

}  // namespace

std::span<const std::string> lookup_exemplars() { return lookup_texts(); }
std::span<const std::string> multi_step_exemplars() { return multi_step_texts(); }

tl::expected<const ComplexityCentroids::Vectors*, ComplexityCentroids::Unavailable> ComplexityCentroids::get_or_build(
    const Builder& build) {
  // Pairs with the release store below: a thread that sees true here also sees the finished
  // vectors, without the lock.
  if (ready_.load(std::memory_order_acquire)) return &vectors_;
  std::lock_guard lock(build_mutex_);
  // Another request may have finished the build while this one waited; the mutex already orders
  // that write, so a relaxed load is enough.
  if (ready_.load(std::memory_order_relaxed)) return &vectors_;
  if (failure_ && !backoff_.due(monotonic_now())) return tl::unexpected(Unavailable{*failure_, true});
  // Runs with the mutex held, so `build` must not call back into this cell.
  auto built = build();
  if (!built) {
    // A stopped turn learned nothing of the embedder: the next request builds at once.
    if (built.error().is(EngineError::Cause::Cancelled)) return tl::unexpected(Unavailable{std::move(built.error()), false});
    // Copied before the error is moved out below, because requests arriving during the back-off
    // are answered with this copy.
    failure_ = built.error();
    backoff_.failed(monotonic_now());
    return tl::unexpected(Unavailable{std::move(built.error()), false});
  }
  vectors_ = std::move(*built);
  failure_.reset();
  backoff_.reset();
  // Must stay last: set any earlier, the lock-free path could read vectors that are still being
  // written.
  ready_.store(true, std::memory_order_release);
  return &vectors_;
}

ComplexityGateConfig complexity_gate_from_section(const config::ComplexitySection& section) {
  ComplexityGateConfig gate;
  gate.threshold = config::plan_gate_threshold(section);
  // The setting is unsigned but the duration's count is signed; without this cap a huge value
  // would become a negative time limit.
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  gate.analyzer_timeout = std::chrono::milliseconds(std::min(section.analyzer_timeout_ms, kLongest));
  return gate;
}

std::vector<float> centroid_of(std::span<const std::vector<float>> vectors) {
  if (vectors.empty() || vectors.front().empty()) return {};
  const std::size_t dim = vectors.front().size();
  std::vector<float> sum(dim, 0.0f);
  // Ends at 1 or more, as the first vector matches its own length, so the division below is never
  // by zero.
  std::size_t counted = 0;
  for (const auto& vector : vectors) {
    if (vector.size() != dim) continue;
    for (std::size_t i = 0; i < dim; ++i) sum[i] += vector[i];
    ++counted;
  }
  float squares = 0.0f;
  for (auto& value : sum) {
    value /= static_cast<float>(counted);
    squares += value * value;
  }
  const float norm = std::sqrt(squares);
  // Vectors that cancel out leave a norm near 0, and dividing by it would only magnify rounding
  // noise. Worked case: (3, 0) and (0, 4) average to (1.5, 2), norm 2.5, result (0.6, 0.8).
  if (norm > 1e-8f) {
    for (auto& value : sum) value /= norm;
  }
  return sum;
}

Result<std::vector<float>> embed_exemplar_centroid(std::span<const std::string> texts, std::stop_token stop) {
  auto vectors = invocation::gateway::embed_texts(texts, std::move(stop));
  if (!vectors) return fail(vectors.error());
  return centroid_of(*vectors);
}

ComplexityAssessment score_complexity_internal(const ComplexityGateConfig& gate, std::string_view request,
                                               std::optional<std::string_view> prior_user_message,
                                               std::stop_token stop) {
  const ComplexityHeuristic heuristic = score_complexity_heuristic(request);
  std::optional<float> gap;
  if (!trim_unicode(request).empty() && gate.model_band) gap = semantic_gap(gate, request, std::move(stop));
  // `has_value` separates a measured gap of 0, which still mixes in the neutral 0.5, from no gap,
  // which leaves the heuristic score unchanged.
  ComplexityAssessment assessment = explain_complexity(heuristic, gap.has_value(), gate.threshold,
                                                       gate.heuristic_weight, gate.semantic_weight, gap.value_or(0.0f));
  if (prior_user_message && !trim_unicode(*prior_user_message).empty()) {
    assessment.explanation += " · with prior context";
  }
  return assessment;
}

}  // namespace corvane::flow
