// The complexity gate's internal scorer: the keyword heuristic, the explanation, the exemplar
// centroids and the semantic step over a deterministic embedder.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "config/ai_config.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "flow/complexity_gate.h"
#include "support/deterministic_embedder.h"
#include "support/eventually.h"

namespace corvane::flow {
namespace {

using corvane::testing::DeterministicEmbedder;

// Tests the internal scorer from its parts up to the whole: text normalising, cue counts, the
// explanation, the centroids, and then score_complexity_internal over a deterministic embedder.
// The keyword heuristic gives a score by itself; with a model band and a request that is not
// blank, the request's gap between two exemplar centroids is mixed in. If an embedding fails, the
// heuristic score stands and a warning is logged. The InternalScore tests therefore watch
// semantic_used, the embedder's call count and the captured warnings.
constexpr std::string_view kWorkedExample = "Refactor the auth module and then add tests for every edge case";
constexpr std::string_view kLogTarget = "corvane_engine::agent::complexity";

// Filters on level and target so that unrelated log lines cannot upset the exact comparisons made
// on the result.
std::vector<std::string> warnings(const ScopedLogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& entry : logs.entries()) {
    if (entry.level == LogLevel::Warn && entry.target == kLogTarget) out.push_back(entry.message);
  }
  return out;
}

// The blank at each end lets a cue be looked up as a whole word, even at the start or end of the
// text; that is why empty input still gives two blanks. Lower-casing covers letters beyond ASCII
// and depends on position: the last capital sigma of a word takes its final form.
TEST(NormalizeKeywordText, LowerCasesAndTurnsPunctuationIntoSingleBlanks) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"What's next?", " what s next "},
      {"  Set-Up\tthe  ÉTAPE ", " set up the étape "},
      {"ΣΟΦΟΣ 42nd", " σοφος 42nd "},
      {"", "  "},
      {"?!", "  "},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_keyword_text(text), expected) << text;
}

// Words are runs between blanks, so extra spaces add nothing: "refactor a b c d e f" has 7 and
// passes, while one letter fewer fails. Markers match inside longer words, as "refactoring" shows,
// and regardless of case.
TEST(HasPlannerSignal, NeedsSevenWordsAndAPlainSubstring) {
  const std::pair<std::string_view, bool> cases[] = {
      {"please look at the stacktrace of this crash", true},
      {"we are refactoring the whole payments service today", true},
      {"refactor the auth module now", false},  // fewer than 7 words
      {"   refactor   a  b  c  d  e  f ", true},
      {"   refactor   a  b  c  d  e   ", false},
      {"tell me a story about seven small dogs", false},
      {"do this FIRST, then the other things please", false},  // "first " needs the blank, "then" is no marker
      {"do this FIRST and then the other things please", true},
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(has_planner_signal(request), expected) << request;
}

// Word counts come from the raw text, so "Set-up" is one word, while verbs are matched after
// normalising, where it reads "set up". Verbs need whole words: "refactoring" counts as no verb
// but still raises the planner signal, giving 0.15 for length plus 0.2.
TEST(ScoreComplexityHeuristic, CountsCuesAndScores) {
  struct Case {
    std::string_view request;
    ComplexityHeuristic expected;
  };
  // The counts have a ceiling: four uses of "and" give 3 conjunctions. Two verbs already earn the
  // same 0.5 as three do. The status question scores 0 in spite of its one verb, with lookup
  // intent set.
  const Case cases[] = {
      {kWorkedExample, {12, 2, 2, 1, 1.0f, false, true}},
      {"What's the status of the deploy?", {6, 1, 0, 0, 0.0f, true, false}},
      {"", {0, 0, 0, 0, 0.0f, false, false}},
      {"refactor migrate audit implement rewrite", {5, 3, 0, 0, 0.5f, false, false}},
      {"a and b and c and d and e", {9, 0, 0, 3, 0.15f + 0.15f, false, false}},
      {"we keep refactoring the parser for speed", {7, 0, 0, 0, 0.15f + 0.2f, false, true}},
      {"Set-up the thing, next roll-out", {5, 2, 1, 0, 0.5f + 0.2f, false, false}},
  };
  for (const auto& c : cases) {
    ComplexityHeuristic h = score_complexity_heuristic(c.request);
    EXPECT_EQ(h.word_count, c.expected.word_count) << c.request;
    EXPECT_EQ(h.multi_step_verbs, c.expected.multi_step_verbs) << c.request;
    EXPECT_EQ(h.sequencing_cues, c.expected.sequencing_cues) << c.request;
    EXPECT_EQ(h.conjunctions, c.expected.conjunctions) << c.request;
    EXPECT_FLOAT_EQ(h.heuristic_score, c.expected.heuristic_score) << c.request;
    EXPECT_EQ(h.lookup_intent, c.expected.lookup_intent) << c.request;
    EXPECT_EQ(h.planner_signal, c.expected.planner_signal) << c.request;
  }
}

TEST(ExplainComplexity, WritesTheDecisionScoreAndCues) {
  const ComplexityHeuristic worked = score_complexity_heuristic(kWorkedExample);
  // The score of 1.00 has to plan even at a threshold of 1, the highest that the gate built from a
  // section can have.
  for (float threshold : {0.0f, 0.65f, 1.0f}) {
    auto a = explain_complexity(worked, false, threshold, 0.55f, 0.45f, 0.0f);
    EXPECT_EQ(a.explanation, "planning first — score 1.00 (2 multi-step verb(s), sequencing cues, planner signal)");
    EXPECT_TRUE(a.plan);
  }
  const ComplexityHeuristic empty = score_complexity_heuristic("");
  EXPECT_EQ(explain_complexity(empty, false, 0.65f, 0.55f, 0.45f, 0.0f).explanation,
            "executing directly — score 0.00 (no strong cues)");
  EXPECT_TRUE(explain_complexity(empty, false, 0.0f, 0.55f, 0.45f, 0.0f).plan);

  // Built by hand to fix the score at 0.5, so the sums below depend on the weights and the gap
  // alone.
  ComplexityHeuristic half;
  half.heuristic_score = 0.5f;
  half.lookup_intent = true;
  auto equal = explain_complexity(half, false, 0.5f, 0.55f, 0.45f, 0.0f);
  EXPECT_TRUE(equal.plan) << "a score equal to the threshold plans";
  EXPECT_EQ(equal.explanation, "planning first — score 0.50 (lookup/status intent)");

  struct Gap {
    float gap;
    float score;
    std::string cue;
  };
  // The gap enters as 2 * gap + 0.5, clamped to 0..1: 0.3 gives 1.1 and so 1, -0.05 gives 0.4, and
  // -0.4 gives -0.3 and so 0. The highest score is 0.275 + 0.45 = 0.725, below the 0.9 threshold,
  // so each row executes directly. The explanation prints the gap as given, before any clamping.
  for (const auto& g : {Gap{0.0f, 0.55f * 0.5f + 0.45f * 0.5f, "+0.00"}, Gap{0.3f, 0.55f * 0.5f + 0.45f, "+0.30"},
                        Gap{-0.05f, 0.55f * 0.5f + 0.45f * 0.4f, "-0.05"}, Gap{-0.4f, 0.55f * 0.5f, "-0.40"}}) {
    auto a = explain_complexity(half, true, 0.9f, 0.55f, 0.45f, g.gap);
    EXPECT_FLOAT_EQ(a.score, g.score) << g.gap;
    EXPECT_TRUE(a.semantic_used);
    EXPECT_FLOAT_EQ(a.semantic_gap, g.gap);
    EXPECT_EQ(a.explanation, fmt::format("executing directly — score {:.2f} (lookup/status intent, semantic gap {})",
                                         g.score, g.cue));
  }
  // A comparison with NaN is false, so such a score does not plan even at a threshold of zero.
  ComplexityHeuristic nan;
  nan.heuristic_score = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(explain_complexity(nan, false, 0.0f, 0.55f, 0.45f, 0.0f).plan);
}

// The first vector sets the length and others that differ are skipped. In the mixed set the
// three-element vector drops out, the rest add up to (3, 4), and dividing by the norm 5 gives
// (0.6, 0.8).
TEST(CentroidOf, AveragesVectorsOfTheFirstLengthAndNormalises) {
  EXPECT_TRUE(centroid_of({}).empty());
  const std::vector<std::vector<float>> empty_first = {{}, {1.0f}};
  EXPECT_TRUE(centroid_of(empty_first).empty());
  const std::vector<std::vector<float>> mixed = {{3.0f, 0.0f}, {9.0f, 9.0f, 9.0f}, {0.0f, 4.0f}};
  auto centroid = centroid_of(mixed);
  ASSERT_EQ(centroid.size(), 2u);
  EXPECT_FLOAT_EQ(centroid[0], 0.6f);
  EXPECT_FLOAT_EQ(centroid[1], 0.8f);
  // A zero norm must not be divided by; the vector stays zero instead of turning into NaN.
  const std::vector<std::vector<float>> zeros = {{0.0f, 0.0f}};
  EXPECT_EQ(centroid_of(zeros), (std::vector<float>{0.0f, 0.0f}));
}

TEST(ComplexityGateFromSection, TakesTheThresholdAndTimeLimit) {
  struct Case {
    config::ComplexitySection section;
    float threshold;
    std::chrono::milliseconds timeout;
  };
  // Thresholds are clamped to 0..1. The largest unsigned time limit does not fit the signed
  // millisecond count, so it saturates at the maximum instead of wrapping to a negative limit.
  const Case cases[] = {
      {{}, 0.65f, std::chrono::milliseconds(600)},
      {{150.0f, 0}, 1.0f, std::chrono::milliseconds(0)},
      {{-5.0f, 18446744073709551615ull}, 0.0f, std::chrono::milliseconds::max()},
  };
  for (const auto& c : cases) {
    ComplexityGateConfig gate = complexity_gate_from_section(c.section);
    EXPECT_FLOAT_EQ(gate.threshold, c.threshold);
    EXPECT_EQ(gate.analyzer_timeout, c.timeout);
    EXPECT_FLOAT_EQ(gate.heuristic_weight, 0.55f);
    EXPECT_FLOAT_EQ(gate.semantic_weight, 0.45f);
    EXPECT_TRUE(gate.centroids);
    // The section sets neither a model band nor an analyzer model, so a gate fresh from it scores
    // by the heuristic alone until they are filled in.
    EXPECT_FALSE(gate.model_band || gate.analyzer_model);
  }
}

// Each test gets a new embedder and a new gate, so centroids start unbuilt and the call count
// starts at zero. The band is set here because without one the semantic step is skipped.
struct InternalScore : ::testing::Test {
  DeterministicEmbedder embedder;
  ComplexityGateConfig gate;
  InternalScore() { gate.model_band = routing::ModelBand::Small; }
};

TEST_F(InternalScore, WithoutAModelBandOrRequestTheHeuristicStands) {
  ComplexityGateConfig no_band = gate;
  no_band.model_band.reset();
  auto a = score_complexity_internal(no_band, kWorkedExample, std::nullopt);
  EXPECT_FALSE(a.semantic_used);
  EXPECT_EQ(a.score, 1.0f);
  auto blank = score_complexity_internal(gate, "   ", std::nullopt);
  EXPECT_FALSE(blank.semantic_used);
  // Covers both assessments above: neither a missing band nor a blank request may cost an
  // embedding.
  EXPECT_EQ(embedder.calls.load(), 0);
}

TEST_F(InternalScore, TheSemanticStepMixesTheGapIn) {
  auto a = score_complexity_internal(gate, kWorkedExample, std::nullopt);
  EXPECT_TRUE(a.semantic_used);
  auto multi = embed_exemplar_centroid(multi_step_exemplars());
  auto lookup = embed_exemplar_centroid(lookup_exemplars());
  ASSERT_TRUE(multi && lookup);
  auto v = DeterministicEmbedder::vector_of(std::string(kWorkedExample), DeterministicEmbedder::kDim);
  float gap = 0.0f;
  // The gap is the request's dot product with the multi-step centroid minus that with the lookup
  // centroid, so a positive value leans towards planning.
  for (std::size_t i = 0; i < v.size(); ++i) gap += v[i] * (*multi)[i] - v[i] * (*lookup)[i];
  EXPECT_NEAR(a.semantic_gap, gap, 1e-5);
  // The worked example has a heuristic score of 1.0, so its share is the full 0.55. The tolerance
  // allows for sums taken in another order.
  EXPECT_NEAR(a.score, 0.55f + 0.45f * std::clamp(2.0f * gap + 0.5f, 0.0f, 1.0f), 1e-5);
  EXPECT_NE(a.explanation.find(fmt::format("semantic gap {:+.2f}", a.semantic_gap)), std::string::npos) << a.explanation;
}

TEST_F(InternalScore, AVectorOfAnotherLengthGivesNoGap) {
  // The centroids have kDim elements, so a request vector of 5 cannot be compared with them. The
  // gap counts as 0, which maps to the neutral 0.5: with 0.15 for eight words the score is 0.0825
  // + 0.225 = 0.3075, shown as 0.31.
  embedder.request_dim = 5;
  auto a = score_complexity_internal(gate, "tell me a story about seven small dogs", std::nullopt);
  EXPECT_TRUE(a.semantic_used);
  EXPECT_EQ(a.semantic_gap, 0.0f);
  EXPECT_EQ(a.explanation, "executing directly — score 0.31 (semantic gap +0.00)");
}

TEST_F(InternalScore, AFailingEmbedderIsTriedAgainOncePerBackOffAndSaidOnce) {
  // While the embedding model is missing, its fetch is not attempted on every turn: a failed
  // build waits 30 s, then twice as long after each further failure, and its warning is said
  // once per wait; the scorer falls back to the heuristic meanwhile.
  using namespace std::chrono_literals;
  auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  // The seam reads now by reference, so assigning to it below moves the scorer's clock without
  // sleeping.
  ScopedSeams clock({.monotonic_now = [&] { return now; }});
  embedder.failing = true;
  ScopedLogCapture logs;
  const std::string said = "complexity: centroids unavailable (AI error: embedder offline)";
  struct Step {
    std::chrono::seconds at;
    int calls;      // embedder calls so far: one per build tried (the lookup set fails first)
    int warnings;   // said so far
  };
  // Failures at 0, 30 and 90 s put the next tries at 30, 90 and 210 s. The steps at 29, 89 and 209
  // s sit one second before each of these and must change neither count.
  const Step steps[] = {{0s, 1, 1}, {1s, 1, 1}, {29s, 1, 1}, {30s, 2, 2}, {89s, 2, 2}, {90s, 3, 3}, {209s, 3, 3}};
  const auto start = now;
  for (const Step& step : steps) {
    now = start + step.at;
    auto a = score_complexity_internal(gate, kWorkedExample, std::nullopt);
    EXPECT_FALSE(a.semantic_used) << step.at.count();
    EXPECT_EQ(a.score, 1.0f);
    EXPECT_EQ(embedder.calls.load(), step.calls) << step.at.count();
    EXPECT_EQ(warnings(logs), (std::vector<std::string>(step.warnings, said))) << step.at.count();
  }

  embedder.failing = false;
  // The third wait ends here. The build now succeeds, and the warning count stays at 3 because
  // success logs none.
  now = start + 210s;
  EXPECT_TRUE(score_complexity_internal(gate, kWorkedExample, std::nullopt).semantic_used);
  EXPECT_EQ(warnings(logs).size(), 3u);
}

TEST_F(InternalScore, AFailedRequestEmbeddingKeepsTheBuiltCentroids) {
  // Builds the centroids first, so the failure that follows can only hit the request's own
  // embedding. That has its own warning text, different from the one for centroids.
  ASSERT_TRUE(score_complexity_internal(gate, "warm up", std::nullopt).semantic_used);
  embedder.failing = true;
  ScopedLogCapture logs;
  EXPECT_FALSE(score_complexity_internal(gate, kWorkedExample, std::nullopt).semantic_used);
  EXPECT_EQ(warnings(logs), (std::vector<std::string>{"complexity: semantic embed skipped (AI error: embedder offline)"}));
}

TEST_F(InternalScore, ConcurrentFirstRequestsBuildTheCentroidsOnce) {
  std::atomic<int> batches{0};
  std::atomic<bool> release{false};
  embedder.hold = [&] {
    // Holds just the first batch, which keeps thread a inside the build until release is set.
    if (batches.fetch_add(1) == 0) {
      while (!release.load()) std::this_thread::yield();
    }
  };
  ComplexityAssessment first, second;
  std::thread a([&] { first = score_complexity_internal(gate, kWorkedExample, std::nullopt); });
  // Waits until a has entered the embedder, so that b cannot become the one that starts the build.
  ASSERT_TRUE(corvane::testing::eventually([&] { return batches.load() == 1; }));
  std::thread b([&] { second = score_complexity_internal(gate, kWorkedExample, std::nullopt); });
  release = true;
  a.join();
  b.join();
  EXPECT_TRUE(first.semantic_used);
  EXPECT_EQ(first, second);
  // A second build would raise the count to 6. Whether b waits for the build or arrives just after
  // it, 4 is the right number.
  EXPECT_EQ(embedder.calls.load(), 4) << "two exemplar batches, then one request embedding each";
}

// Neither score nor decision depends on the prior message; a blank one does not even add the
// suffix. Dropping the band keeps embeddings out of the comparison.
TEST_F(InternalScore, APriorMessageOnlyAddsASuffix) {
  ComplexityGateConfig no_band = gate;
  no_band.model_band.reset();
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {std::nullopt, false}, {"  \n ", false}, {"", false}, {"earlier question", true}};
  for (const auto& [prior, suffix] : cases) {
    auto a = score_complexity_internal(no_band, "", prior);
    EXPECT_EQ(a.explanation, std::string("executing directly — score 0.00 (no strong cues)") +
                                 (suffix ? " · with prior context" : ""));
    EXPECT_EQ(a.score, 0.0f);
  }
}

}  // namespace
}  // namespace corvane::flow
