#pragma once
// The complexity gate's model-free score of a request: multi-step verbs, sequencing markers,
// conjunctions, lookup phrases, a planner signal and the request's length, combined into a
// score from 0 to 1, and the one-line explanation of a score. Keywords are matched as words
// over a normalised copy of the text (Unicode lower case, punctuation as blanks), so "set-up"
// matches "set up" and "refactoring" does not match "refactor". Pure functions.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::flow {

struct ComplexityHeuristic {
  std::uint64_t word_count = 0;
  std::uint32_t multi_step_verbs = 0;  // 0..3
  std::uint32_t sequencing_cues = 0;   // 0..2
  std::uint32_t conjunctions = 0;      // 0..3
  float heuristic_score = 0.0f;        // 0..1
  bool lookup_intent = false;
  bool planner_signal = false;
  bool operator==(const ComplexityHeuristic&) const = default;
};

struct ComplexityAssessment {
  std::string explanation;
  bool semantic_used = false;
  float semantic_gap = 0.0f;
  ComplexityHeuristic heuristic;
  float score = 0.0f;  // 0..1
  bool plan = false;   // threshold <= score
  bool operator==(const ComplexityAssessment&) const = default;
};

// Full Unicode lower case, every character that is neither alphabetic nor numeric as a blank,
// the words joined by single blanks with one blank before and after: "What's next?" gives
// " what s next ".
std::string normalize_keyword_text(std::string_view text);

// True for a request of 7 or more words that contains a planner marker as a plain substring
// (ASCII lower-cased, not bounded to words: "refactoring" counts, "stacktrace" has "trace").
bool has_planner_signal(std::string_view request);

ComplexityHeuristic score_complexity_heuristic(std::string_view request);

// The assessment of `heuristic`: with the semantic step used, the weighted mix of the
// heuristic score and the gap mapped to 0..1 (2 × gap + 0.5); otherwise the heuristic score.
// The explanation reads "{planning first|executing directly} — score {0.00} ({cues})".
ComplexityAssessment explain_complexity(const ComplexityHeuristic& heuristic, bool semantic_used, float threshold,
                                        float heuristic_weight, float semantic_weight, float semantic_gap);

}  // namespace corvane::flow
