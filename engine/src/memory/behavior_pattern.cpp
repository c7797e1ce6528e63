#include "memory/behavior_pattern.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/overloaded.h"
#include "core/unicode_text.h"

namespace corvane::memory {
namespace {

// Words too common to tell one request from another.
constexpr std::array<std::string_view, 25> kStopWords = {
    "a",   "i",   "an",  "to",   "or",   "of",   "in",    "is",     "be",     "we",     "the",  "for",  "and",
    "are", "was", "you", "can", "with", "were", "this", "that", "could", "would", "please", "should"};

constexpr std::size_t kLabelChars = 60;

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
  return "observed";
}

std::vector<std::string> lowercase_words(std::string_view text) {
  std::string lowered = to_lower_unicode(text);
  std::vector<std::string> words;
  std::string word;
  for (char32_t c : collect_chars(lowered)) {
    if (is_alphanumeric(c)) {
      append_utf8(word, c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string canonical_trigger_key(std::string_view text) {
  std::vector<std::string> words = lowercase_words(text);
  std::erase_if(words, [](const std::string& w) { return is_stop_word(w); });
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  std::string key;
  for (const auto& w : words) {
    if (!key.empty()) key += ' ';
    key += w;
  }
  return key;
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
