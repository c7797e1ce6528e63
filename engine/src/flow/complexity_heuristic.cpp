/*
 * Turns a request's text into keyword counts and flags, adds them up to a clamped score, and turns
 * a score into a plan decision with its explanation. Two different copies of the text are
 * searched: the word tables run against the normalised copy, the planner markers against the
 * trimmed request in ASCII lower case. The decision step takes the finished heuristic, mixes in a
 * semantic gap if the caller measured one, and compares with the threshold. The normalised tables
 * are built once on first use and only read afterwards.
 */
#include "flow/complexity_heuristic.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace corvane::flow {

namespace {

// Matched with a blank on both sides, so "deploy" is not found in "deployment"; each spelling that
// should count needs its own entry, as "roll out" and "rollout" show.
constexpr std::array<std::string_view, 14> kMultiStepVerbs = {
    "refactor", "migrate", "audit",   "implement",   "rewrite",  "build out", "set up",
    "roll out", "rollout", "deploy",  "investigate", "diagnose", "add tests", "remediate",
};
// Entries may overlap: "and then" in a request also contains "then", so that one phrase gives two
// cues.
constexpr std::array<std::string_view, 7> kSequencingMarkers = {
    "first", "next", "then", "and then", "after that", "finally", "step by step",
};
// "what s" is what "what's" becomes once its apostrophe is turned into a blank.
constexpr std::array<std::string_view, 15> kLookupPhrases = {
    "what is", "what s",  "which",         "is my",     "are my",    "is the",    "show me",   "list",
    "how many", "how much", "where is", "tell me which", "do i have", "status of", "what line",
};
// Plain substrings, not words; the last three carry their trailing blank.
constexpr std::array<std::string_view, 18> kPlannerMarkers = {
    "refactor", "migrate",  "rewrite", "implement", "build out", "set up",       "investigate", "audit",  "deploy",
    "rollout",  "fix and", "diagnose", "trace",     "and then",  "step by step", "first ",      "next ", "finally ",
};

constexpr std::size_t kPlannerMinWords = 7;

// A keyword table normalised once, for matching as words.
template <std::size_t N>
std::vector<std::string> normalized(const std::array<std::string_view, N>& table) {
  std::vector<std::string> out;
  out.reserve(N);
  for (auto keyword : table) out.push_back(normalize_keyword_text(keyword));
  return out;
}

struct KeywordTables {
  std::vector<std::string> verbs = normalized(kMultiStepVerbs);
  std::vector<std::string> sequencing = normalized(kSequencingMarkers);
  std::vector<std::string> lookup = normalized(kLookupPhrases);
};

const KeywordTables& keyword_tables() {
  static const KeywordTables tables;
  return tables;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// How many keywords of `table` occur in `text`, stopping at `cap`.
std::uint32_t count_found(std::string_view text, const std::vector<std::string>& table, std::uint32_t cap) {
  std::uint32_t found = 0;
  // A keyword adds 1 however often it occurs: "deploy" written twice still counts once.
  for (const auto& keyword : table) {
    if (found == cap) break;
    if (contains(text, keyword)) ++found;
  }
  return found;
}

std::uint32_t count_conjunctions(std::string_view text, std::uint32_t cap) {
  constexpr std::string_view kAnd = " and ";
  std::uint32_t found = 0;
  // The search resumes after the whole match, so " a and b and c " gives 2.
  for (auto at = text.find(kAnd); at != std::string_view::npos && found < cap; at = text.find(kAnd, at + kAnd.size())) {
    ++found;
  }
  return found;
}

float length_bonus(std::uint64_t words) {
  if (words < 7) return 0.0f;
  return words < 13 ? 0.15f : 0.3f;
}

}  // namespace

std::string normalize_keyword_text(std::string_view text) {
  std::string spaced;
  for (char32_t c : collect_chars(to_lower_unicode(text))) {
    if (is_alphanumeric(c)) {
      append_utf8(spaced, c);
    } else {
      spaced.push_back(' ');
    }
  }
  // The outer blanks let a keyword match at the very start or end of the text. Text without a
  // single word gives just two blanks, which no keyword matches.
  std::string out = " ";
  for (auto word : split_unicode_whitespace(spaced)) {
    if (out.size() > 1) out.push_back(' ');
    out += word;
  }
  out.push_back(' ');
  return out;
}

bool has_planner_signal(std::string_view request) {
  // Because the ends are trimmed, a marker with a trailing blank cannot match the request's last
  // word: a request ending in "first" does not have "first ".
  std::string_view trimmed = trim_unicode(request);
  if (split_unicode_whitespace(trimmed).size() < kPlannerMinWords) return false;
  std::string lower = to_lower_ascii(trimmed);
  return std::any_of(kPlannerMarkers.begin(), kPlannerMarkers.end(),
                     [&](std::string_view marker) { return contains(lower, marker); });
}

ComplexityHeuristic score_complexity_heuristic(std::string_view request) {
  const KeywordTables& tables = keyword_tables();
  const std::string text = normalize_keyword_text(request);
  ComplexityHeuristic h;
  h.word_count = split_unicode_whitespace(request).size();
  h.multi_step_verbs = count_found(text, tables.verbs, 3);
  h.sequencing_cues = count_found(text, tables.sequencing, 2);
  h.conjunctions = count_conjunctions(text, 3);
  h.lookup_intent = count_found(text, tables.lookup, 1) > 0;
  h.planner_signal = has_planner_signal(request);

  // Worked case: "deploy the new build to the test cluster" has 8 words and one verb, so 0.25 +
  // 0.15, plus 0.2 for the planner signal, gives 0.6. The caps mean a third verb raises the count
  // but not the score.
  float score = std::min(0.25f * static_cast<float>(h.multi_step_verbs), 0.5f) + length_bonus(h.word_count);
  score += std::min(0.2f * static_cast<float>(h.sequencing_cues), 0.4f);
  score += std::min(0.05f * static_cast<float>(h.conjunctions), 0.15f);
  if (h.planner_signal) score += 0.2f;
  if (h.lookup_intent) score -= 0.4f;
  h.heuristic_score = std::min(std::max(score, 0.0f), 1.0f);
  return h;
}

ComplexityAssessment explain_complexity(const ComplexityHeuristic& heuristic, bool semantic_used, float threshold,
                                        float heuristic_weight, float semantic_weight, float semantic_gap) {
  // Both comparisons are false for a value that is not a number, so it passes through unchanged
  // and reaches the threshold check.
  auto clamp01 = [](float value) { return std::min(std::max(value, 0.0f), 1.0f); };
  float score = heuristic.heuristic_score;
  if (semantic_used) {
    // A gap of 0 maps to 0.5, +0.25 or more to 1, -0.25 or less to 0. With weights 0.55 and 0.45,
    // a heuristic score of 0.6 and a gap of 0.2 give 0.33 + 0.45 × 0.9 = 0.735.
    float mapped = clamp01(2.0f * semantic_gap + 0.5f);
    score = clamp01(heuristic_weight * heuristic.heuristic_score + semantic_weight * mapped);
  }
  // A score that is not a number fails this comparison and never plans.
  const bool plan = threshold <= score;

  std::vector<std::string> cues;
  if (heuristic.multi_step_verbs != 0) cues.push_back(fmt::format("{} multi-step verb(s)", heuristic.multi_step_verbs));
  if (heuristic.sequencing_cues != 0) cues.emplace_back("sequencing cues");
  if (heuristic.lookup_intent) cues.emplace_back("lookup/status intent");
  if (heuristic.planner_signal) cues.emplace_back("planner signal");
  if (semantic_used) cues.push_back(fmt::format("semantic gap {:+.2f}", semantic_gap));
  std::string cue_text;
  for (const auto& cue : cues) cue_text += (cue_text.empty() ? "" : ", ") + cue;
  if (cue_text.empty()) cue_text = "no strong cues";

  ComplexityAssessment assessment;
  assessment.explanation =
      fmt::format("{} — score {:.2f} ({})", plan ? "planning first" : "executing directly", score, cue_text);
  assessment.semantic_used = semantic_used;
  assessment.semantic_gap = semantic_gap;
  assessment.heuristic = heuristic;
  assessment.score = score;
  assessment.plan = plan;
  return assessment;
}

}  // namespace corvane::flow
