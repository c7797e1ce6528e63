/*
 * Tests each candidate skill's triggers against one text and returns the hits ranked by score. The
 * text is first reduced to a word set and a lower-cased copy, which the trigger tests share, so
 * that work is not repeated per skill. For a skill that is enabled and whose layer passes,
 * triggers are tried until one yields a match; the helpers leave its skill id empty and the outer
 * loop fills it in before the final sort.
 */
#include "skills/skill_matching.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "memory/behavior_pattern.h"
#include "tools/model_regex.h"

namespace corvane::skills {
namespace {

// Fixed scores place pattern and regex hits below an explicit call or a full keyword match (both
// 1.0) and above a keyword share of, say, 2/3.
constexpr float kPatternScore = 0.85F;
constexpr float kRegexScore = 0.8F;
constexpr float kKeywordShare = 0.5F;

// What every trigger of one text is tested against, computed once per `match_skills`.
struct TurnText {
  std::unordered_set<std::string> words;  // of the canonical key
  std::string lowered;
};

TurnText turn_text(std::string_view text) {
  TurnText turn;
  const std::string key = memory::canonical_trigger_key(text);
  for (auto word : split_unicode_whitespace(key)) turn.words.emplace(word);
  turn.lowered = to_lower_unicode(text);
  return turn;
}

// Scores the share of distinct tokens that equal a whole word of the text. Tokens "Deploy",
// "deploy" and "k8s" collapse to two; if only "deploy" is among the words, the share is 1/2 = 0.5,
// which just passes. One hit in three gives 0.33 and no match.
std::optional<SkillMatch> keyword_match(const SkillTrigger& trigger, const TurnText& turn) {
  std::unordered_set<std::string> tokens;
  for (const auto& token : trigger.tokens) tokens.insert(to_lower_unicode(token));
  // Without tokens the share below would be a division by zero.
  if (tokens.empty()) return std::nullopt;
  std::size_t matched = 0;
  for (const auto& token : tokens) matched += turn.words.count(token);
  const float share = static_cast<float>(matched) / static_cast<float>(tokens.size());
  if (matched == 0 || share < kKeywordShare) return std::nullopt;
  return SkillMatch{{}, "keyword", fmt::format("matched {}/{} keyword(s)", matched, tokens.size()), share};
}

std::optional<SkillMatch> regex_match(const SkillTrigger& trigger, const TurnText& turn) {
  for (const auto& pattern : trigger.patterns) {
    auto compiled = tools::ModelRegex::compile(pattern);
    // A pattern that fails to compile is passed over like one that does not match, so it cannot
    // block those after it.
    if (!compiled || !compiled->search(turn.lowered)) continue;
    return SkillMatch{{}, "regex", fmt::format("regex `{}` matched", pattern), kRegexScore};
  }
  return std::nullopt;
}

std::optional<SkillMatch> trigger_match(const SkillRecord& skill, const SkillTrigger& trigger, const TurnText& turn,
                                        const std::optional<std::string>& explicit_skill_id,
                                        std::span<const std::string> active_pattern_ids) {
  switch (trigger.kind) {
    case SkillTrigger::Kind::Explicit:
      // An unset explicit id compares unequal to every string, so no skill fires explicitly
      // without one.
      if (explicit_skill_id != skill.definition.id) return std::nullopt;
      return SkillMatch{{}, "explicit", "user invoked explicitly", 1.0F};
    case SkillTrigger::Kind::Keyword:
      return keyword_match(trigger, turn);
    case SkillTrigger::Kind::Pattern:
      if (std::find(active_pattern_ids.begin(), active_pattern_ids.end(), trigger.pattern_id) ==
          active_pattern_ids.end()) {
        return std::nullopt;
      }
      return SkillMatch{{}, "pattern", fmt::format("behavior pattern {} matched", trigger.pattern_id), kPatternScore};
    case SkillTrigger::Kind::Regex:
      return regex_match(trigger, turn);
    case SkillTrigger::Kind::Chained:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool skill_layer_active(const SkillLayer& layer, std::span<const SkillLayerRef> active_layers) {
  if (layer.kind == SkillLayer::Kind::User || layer.kind == SkillLayer::Kind::Product) return true;
  return std::any_of(active_layers.begin(), active_layers.end(),
                     [&](const SkillLayerRef& ref) { return ref.kind == layer.kind && ref.id == layer.id; });
}

std::vector<SkillMatch> match_skills(std::span<const SkillRecord> skills, std::string_view text,
                                     const std::optional<std::string>& explicit_skill_id,
                                     std::span<const std::string> active_pattern_ids,
                                     const std::optional<std::vector<SkillLayerRef>>& active_layers) {
  const TurnText turn = turn_text(text);
  std::vector<SkillMatch> matches;
  for (const auto& skill : skills) {
    if (!skill.enabled) continue;
    // An unset `active_layers` skips this filter, while a set but empty list leaves only user and
    // product skills.
    if (active_layers && !skill_layer_active(skill.definition.layer, *active_layers)) continue;
    for (const auto& trigger : skill.definition.triggers) {
      auto match = trigger_match(skill, trigger, turn, explicit_skill_id, active_pattern_ids);
      if (!match) continue;
      match->skill_id = skill.definition.id;
      matches.push_back(std::move(*match));
      // Stops at the first hit even if a later trigger would score higher: a keyword hit at 0.5
      // stored before an explicit one gives 0.5.
      break;
    }
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const SkillMatch& a, const SkillMatch& b) { return a.score > b.score; });
  return matches;
}

}  // namespace corvane::skills
