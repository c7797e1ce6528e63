#include "skills/auto_skill.h"

#include <fmt/format.h>

#include "core/digest.h"
#include "core/overloaded.h"
#include "core/unicode_text.h"

namespace corvane::skills {
namespace {

using memory::PatternAction;

constexpr std::size_t kIdLimit = 60;
constexpr std::size_t kSlugWords = 3;
constexpr std::size_t kNameChars = 40;

struct ActionTexts {
  std::string name;
  std::string description;
  std::optional<std::string> system;
  bool persistent = false;
};

ActionTexts texts_for(const PatternAction& action) {
  return std::visit(
      Overloaded{
          [](const PatternAction::AppendInstruction& a) {
            return ActionTexts{
                fmt::format("Auto skill: {}", take_chars(a.text, kNameChars)),
                fmt::format("Auto-created from a recurring user pattern. Adds: {}", a.text),
                fmt::format("When triggered, always include the following directive in the response plan: {}", a.text),
                false};
          },
          [](const PatternAction::InvokeTool& a) {
            return ActionTexts{fmt::format("Auto tool: {}", a.tool),
                               fmt::format("Auto-created from a recurring user pattern that calls `{}`.", a.tool),
                               fmt::format("Use the `{}` tool whenever it is appropriate during this skill.", a.tool),
                               false};
          },
          [](const PatternAction::ApplySkill& a) {
            return ActionTexts{fmt::format("Auto chain: {}", a.skill_id),
                               fmt::format("Auto-created chain skill that invokes `{}`.", a.skill_id), std::nullopt,
                               false};
          },
          [](const PatternAction::HintAgent& a) {
            return ActionTexts{fmt::format("Auto hint: {}", take_chars(a.text, kNameChars)),
                               fmt::format("Auto-created from a recurring user pattern. Hint: {}", a.text), a.text,
                               true};
          },
      },
      action.kind);
}

}  // namespace

std::optional<std::string> auto_skill_refusal_reason(const memory::BehaviorPattern& pattern) {
  if (std::holds_alternative<PatternAction::ApplySkill>(pattern.action.kind)) {
    return std::string("chain-only patterns are not independently verifiable skills");
  }
  if (pattern.reject_count > 0) {
    return fmt::format("contested by external feedback ({} rejection(s)) — refusing to fossilize",
                       pattern.reject_count);
  }
  if (pattern.accept_count == 0) return std::string("no external acceptance signal — would be self-judged, not verified");
  const float confidence = pattern.trigger_count == 0 ? 0.0F
                                                      : static_cast<float>(pattern.cooccurrence_count) /
                                                            static_cast<float>(pattern.trigger_count);
  if (confidence < kAutoSkillConfidence) {
    return fmt::format("co-occurrence confidence {:.2f} below activation threshold {:.2f}", confidence,
                       kAutoSkillConfidence);
  }
  return std::nullopt;
}

std::string auto_skill_id(const memory::BehaviorPattern& pattern) {
  const std::string digest = sha256(pattern.trigger.key + "::" + pattern.id);
  std::string slug;
  const auto words = split_unicode_whitespace(pattern.trigger.key);
  for (std::size_t i = 0; i < words.size() && i < kSlugWords; ++i) {
    if (i > 0) slug += '-';
    slug += words[i];
  }
  const std::string raw = fmt::format("auto-{}-{}", slug, to_hex(std::string_view(digest).substr(0, 3)));
  std::string id;
  for (char c : raw) {
    if (c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) id += c;
  }
  if (id.size() > kIdLimit) id.resize(kIdLimit);
  while (!id.empty() && id.back() == '-') id.pop_back();
  return id;
}

SkillDefinition build_auto_skill_from_pattern(const memory::BehaviorPattern& pattern) {
  ActionTexts texts = texts_for(pattern.action);
  SkillDefinition skill;
  skill.id = auto_skill_id(pattern);
  skill.name = std::move(texts.name);
  skill.description = std::move(texts.description);
  skill.tier = SkillTier::User;
  skill.scope = SkillScope{};
  skill.layer = SkillLayer{SkillLayer::Kind::User, {}};
  SkillTrigger trigger;
  trigger.kind = SkillTrigger::Kind::Pattern;
  trigger.pattern_id = pattern.id;
  skill.triggers.push_back(std::move(trigger));
  skill.prompt_overlay = SkillPromptOverlay{std::move(texts.system), std::nullopt, texts.persistent};
  skill.tags = {"auto-created"};
  skill.source = "auto";
  skill.version = SkillVersion{0, 1, 0};
  return skill;
}

}  // namespace corvane::skills
