/*
 * Turns request text and actions into stable keys and ids, and grades a pattern by how often its
 * action follows its trigger and how users judged it. Text is lowercased, split into words and
 * reduced to a sorted set, so word order, case and repeats don't matter. That key feeds the action
 * key, which is hashed with the trigger's scope and key into the pattern id. The stage is derived
 * afresh from the pattern's counters, so they must be updated before it is recomputed.
 */
#include "memory/behavior_pattern.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/json.h"
#include "core/overloaded.h"
#include "core/seams.h"
#include "core/unicode_text.h"

namespace corvane::memory {
namespace {

// Words too common to tell one request from another.
constexpr std::array<std::string_view, 25> kStopWords = {
    "a",   "i",   "an",  "to",   "or",   "of",   "in",    "is",     "be",     "we",     "the",  "for",  "and",
    "are", "was", "you", "can", "with", "were", "this", "that", "could", "would", "please", "should"};

constexpr std::size_t kLabelChars = 60;
constexpr std::size_t kPatternIdBytes = 16;

// Compares exactly, so `word` must already be lowercase.
bool is_stop_word(std::string_view word) {
  return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

}  // namespace

std::string_view pattern_stage_name(PatternStage stage) {
  switch (stage) {
    case PatternStage::Observed:
      return "observed";
    case PatternStage::Proposed:
      return "proposed";
    case PatternStage::Active:
      return "active";
    case PatternStage::Suppressed:
      return "suppressed";
  }
  // A value matching no case reads as the lowest stage.
  return "observed";
}

// Anything not alphanumeric ends a word and is dropped: "Don't stop" gives "don", "t", "stop".
std::vector<std::string> lowercase_words(std::string_view text) {
  std::string lowered = to_lower_unicode(text);
  std::vector<std::string> words;
  std::string word;
  for (char32_t c : collect_chars(lowered)) {
    if (is_alphanumeric(c)) {
      append_utf8(word, c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word.
      word.clear();
    }
  }
  // Text that ends inside a word has no separator to flush it.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// "Please run the tests, run!" gives "run tests". Text of stop words alone gives an empty key.
std::string canonical_trigger_key(std::string_view text) {
  std::vector<std::string> words = lowercase_words(text);
  std::erase_if(words, [](const std::string& w) { return is_stop_word(w); });
  std::sort(words.begin(), words.end());
  // `unique` drops only adjacent repeats, hence the sort first.
  words.erase(std::unique(words.begin(), words.end()), words.end());
  std::string key;
  for (const auto& w : words) {
    if (!key.empty()) key += ' ';
    key += w;
  }
  return key;
}

// The prefix keeps kinds apart: an instruction and a hint with the same text get different keys.
std::string pattern_action_key(const PatternAction& action) {
  return std::visit(
      Overloaded{
          [](const PatternAction::AppendInstruction& a) { return "append::" + canonical_trigger_key(a.text); },
          [](const PatternAction::InvokeTool& a) { return fmt::format("tool::{}::{}", a.tool, json::to_compact(a.args)); },
          [](const PatternAction::ApplySkill& a) { return "skill::" + a.skill_id; },
          [](const PatternAction::HintAgent& a) { return "hint::" + canonical_trigger_key(a.text); },
      },
      action.kind);
}

// Changing the stop words, the key formats or this layout changes the ids computed for the same
// patterns.
std::string behavior_pattern_id(const PatternTrigger& trigger, const PatternAction& action) {
  const std::string digest = sha256(fmt::format("{}::{}::{}", trigger.scope, trigger.key, pattern_action_key(action)));
  return "pat_" + to_hex(std::string_view(digest).substr(0, kPatternIdBytes));
}

void recompute_pattern_stage(BehaviorPattern& pattern) {
  const std::uint32_t accepts = pattern.accept_count;
  const std::uint32_t rejects = pattern.reject_count;
  // Summed in 64 bits: two saturated counters must not wrap to a small total.
  const std::uint64_t verdicts = std::uint64_t{accepts} + rejects;
  // Rejection is tested first and overrides any ratio. 0 accepts and 2 rejects suppress; 1 and 3
  // give exactly 0.25 and do not.
  if (verdicts != 0 && rejects >= 2 && static_cast<float>(accepts) / static_cast<float>(verdicts) < 0.25f) {
    pattern.stage = PatternStage::Suppressed;
    return;
  }
  const std::uint32_t triggers = pattern.trigger_count;
  const float ratio = triggers == 0 ? 0.0f
                                    : static_cast<float>(pattern.cooccurrence_count) / static_cast<float>(triggers);
  // 3 co-occurrences in 4 triggers give 0.75: Active with one accept, Proposed with none.
  if (accepts >= 1 && triggers >= 3 && ratio >= 0.75f) {
    pattern.stage = PatternStage::Active;
  } else if (triggers >= 2 && ratio >= 0.55f) {
    pattern.stage = PatternStage::Proposed;
  } else {
    pattern.stage = PatternStage::Observed;
  }
  pattern.updated_at = wall_now();
}

std::string describe_pattern_action(const PatternAction& action) {
  return std::visit(
      Overloaded{
          [](const PatternAction::AppendInstruction& a) {
            return "Auto-add: " + std::string(take_chars(a.text, kLabelChars));
          },
          [](const PatternAction::InvokeTool& a) { return "Auto-call: " + a.tool; },
          [](const PatternAction::ApplySkill& a) { return "Auto-skill: " + a.skill_id; },
          [](const PatternAction::HintAgent& a) { return "Hint: " + std::string(take_chars(a.text, kLabelChars)); },
      },
      action.kind);
}

}  // namespace corvane::memory
