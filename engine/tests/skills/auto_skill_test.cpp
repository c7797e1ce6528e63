// The fossilisation gate's refusals in order, the auto-skill id rule, and the texts built
// from each kind of action.

#include "skills/auto_skill.h"

#include <gtest/gtest.h>

#include "core/digest.h"

namespace corvane::skills {
namespace {

using memory::PatternAction;

// The four counts are plain integers in a row, triggers, co-occurrences, accepts and rejects, so a
// swapped pair still compiles. The id and the trigger key are fixed because the expected skill ids
// and trigger links are built from them.
memory::BehaviorPattern pattern(PatternAction action, std::uint32_t triggers, std::uint32_t cooccurrences,
                                std::uint32_t accepts, std::uint32_t rejects) {
  memory::BehaviorPattern p;
  p.id = "pat_1";
  p.trigger.key = "build deploy docker staging";
  p.action = std::move(action);
  p.trigger_count = triggers;
  p.cooccurrence_count = cooccurrences;
  p.accept_count = accepts;
  p.reject_count = rejects;
  return p;
}

const PatternAction kTool{PatternAction::InvokeTool{"lint", json::Value::object()}};

TEST(AutoSkillGate, RefusalsInOrder) {
  // The first row breaks two rules, being a chain with two rejections, and must report the chain.
  // The second is refused although its accepts outnumber its rejects. Confidence is co-occurrences
  // divided by triggers: 3 of 4 gives 0.75 and passes, so the threshold is inclusive, while 2 of 3
  // gives 0.67 and fails. Zero triggers must read as 0.00 and not divide by zero.
  const struct {
    memory::BehaviorPattern pattern;
    std::optional<std::string> reason;
  } cases[] = {
      {pattern({PatternAction::ApplySkill{"x"}}, 4, 4, 3, 2),
       "chain-only patterns are not independently verifiable skills"},
      {pattern(kTool, 4, 4, 5, 2), "contested by external feedback (2 rejection(s)) — refusing to fossilize"},
      {pattern(kTool, 4, 4, 0, 0), "no external acceptance signal — would be self-judged, not verified"},
      {pattern(kTool, 4, 3, 1, 0), std::nullopt},
      {pattern(kTool, 4, 2, 1, 0), "co-occurrence confidence 0.50 below activation threshold 0.75"},
      {pattern(kTool, 0, 0, 1, 0), "co-occurrence confidence 0.00 below activation threshold 0.75"},
      {pattern(kTool, 3, 2, 1, 0), "co-occurrence confidence 0.67 below activation threshold 0.75"},
  };
  for (const auto& c : cases) EXPECT_EQ(auto_skill_refusal_reason(c.pattern), c.reason) << c.reason.value_or("-");
}

// The first three bytes of the digest become six hex digits. Key and pattern id are both hashed,
// so patterns with the same key still get different suffixes.
std::string digest_hex(std::string_view key, std::string_view id) {
  return to_hex(sha256(std::string(key) + "::" + std::string(id)).substr(0, 3));
}

TEST(AutoSkillId, Table) {
  // With the prefix, the words take 5 + 40 + 1 + 13 = 59 characters and the next dash is the 60th.
  // The cut therefore removes "z" and the whole digest.
  const std::string long_key = std::string(40, 'x') + " " + std::string(13, 'y') + " z";
  // At most three words of the key are used. Capitals, underscores and non-ASCII letters are
  // dropped, not converted, so "Upper" becomes "pper", and an empty key leaves two dashes in a
  // row.
  const struct {
    std::string key;
    std::string expected;
  } cases[] = {
      {"build deploy docker staging", "auto-build-deploy-docker-" + digest_hex("build deploy docker staging", "pat_1")},
      {"", "auto--" + digest_hex("", "pat_1")},
      {"caf\xc3\xa9 menu", "auto-caf-menu-" + digest_hex("caf\xc3\xa9 menu", "pat_1")},
      {"Upper snake_case", "auto-pper-snakecase-" + digest_hex("Upper snake_case", "pat_1")},
      // The cut at 60 ends on the dash before "z", which goes.
      {long_key, "auto-" + std::string(40, 'x') + "-" + std::string(13, 'y')},
      {std::string(54, 'q'), "auto-" + std::string(54, 'q')},
  };
  for (const auto& c : cases) {
    memory::BehaviorPattern p = pattern(kTool, 1, 1, 1, 0);
    p.trigger.key = c.key;
    EXPECT_EQ(auto_skill_id(p), c.expected) << c.key;
    EXPECT_LE(auto_skill_id(p).size(), 60u);
  }
}

TEST(AutoSkillBuilder, TextsFollowTheAction) {
  // The first 40 characters take 42 bytes, because each of the two accented letters needs two. The
  // name must keep both letters, which a cut at 40 bytes would not do; the description and the
  // overlay carry the whole text.
  const std::string instruction = std::string(38, 'i') + "\xc3\xa9\xc3\xa9" + std::string(60, 'j');
  const struct {
    PatternAction action;
    std::string name;
    std::string description;
    std::optional<std::string> system;
    bool persistent;
  } cases[] = {
      {{PatternAction::AppendInstruction{instruction}}, "Auto skill: " + std::string(38, 'i') + "\xc3\xa9\xc3\xa9",
       "Auto-created from a recurring user pattern. Adds: " + instruction,
       "When triggered, always include the following directive in the response plan: " + instruction, false},
      {kTool, "Auto tool: lint", "Auto-created from a recurring user pattern that calls `lint`.",
       "Use the `lint` tool whenever it is appropriate during this skill.", false},
      {{PatternAction::ApplySkill{"base"}}, "Auto chain: base", "Auto-created chain skill that invokes `base`.",
       std::nullopt, false},
      {{PatternAction::HintAgent{"prefer small diffs"}}, "Auto hint: prefer small diffs",
       "Auto-created from a recurring user pattern. Hint: prefer small diffs", "prefer small diffs", true},
  };
  for (const auto& c : cases) {
    // The builder does not apply the gate: the chain case is built here although the gate refuses
    // such patterns. A caller has to ask the gate first.
    SkillDefinition d = build_auto_skill_from_pattern(pattern(c.action, 4, 4, 1, 0));
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.description, c.description);
    EXPECT_EQ(d.prompt_overlay, (SkillPromptOverlay{c.system, std::nullopt, c.persistent}));
    EXPECT_EQ(d.id, auto_skill_id(pattern(c.action, 4, 4, 1, 0)));
    ASSERT_EQ(d.triggers.size(), 1u);
    // From here on the values are the same for every kind of action; only the name, the
    // description and the overlay vary.
    EXPECT_EQ(d.triggers[0].kind, SkillTrigger::Kind::Pattern);
    EXPECT_EQ(d.triggers[0].pattern_id, "pat_1");
    EXPECT_EQ(d.tags, std::vector<std::string>{"auto-created"});
    EXPECT_EQ(d.source, "auto");
    EXPECT_EQ(d.tier, SkillTier::User);
    EXPECT_EQ(d.layer, (SkillLayer{SkillLayer::Kind::User, ""}));
    EXPECT_EQ(d.scope, SkillScope{});
    EXPECT_EQ(d.version, (SkillVersion{0, 1, 0}));
    EXPECT_FALSE(d.playbook_id.has_value());
  }
}

}  // namespace
}  // namespace corvane::skills
