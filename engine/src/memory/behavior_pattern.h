#pragma once
// Memory: what the engine learns from finished work (behaviour patterns, playbooks, semantic
// facts, working memory) and the interface through which the agent loop reads and feeds it.
// Tier 7: it may include its own tier and every lower one.
//
// Behaviour patterns: a trigger (the canonical key of a request, a sample of it and a scope)
// paired with the action that answered it, with the counters its stage is decided from. Plain
// values; the two key and label functions are pure and safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"
#include "core/time_format.h"

namespace corvane::memory {

// One byte on disk and in orderings: "observed" 0, "proposed" 1, "active" 2, "suppressed" 3.
enum class PatternStage : std::uint8_t { Observed = 0, Proposed = 1, Active = 2, Suppressed = 3 };

// "observed", "proposed", "active", "suppressed".
std::string_view pattern_stage_name(PatternStage stage);

struct PatternTrigger {
  std::string key;      // `canonical_trigger_key` of the request
  std::string example;  // a sample of the request text
  std::string scope = "global";

  bool operator==(const PatternTrigger&) const = default;
};

struct PatternAction {
  struct AppendInstruction {
    std::string text;
    bool operator==(const AppendInstruction&) const = default;
  };
  struct InvokeTool {
    std::string tool;
    json::Value args;
    bool operator==(const InvokeTool&) const = default;
  };
  struct ApplySkill {
    std::string skill_id;
    bool operator==(const ApplySkill&) const = default;
  };
  struct HintAgent {
    std::string text;
    bool operator==(const HintAgent&) const = default;
  };
  std::variant<AppendInstruction, InvokeTool, ApplySkill, HintAgent> kind;

  bool operator==(const PatternAction&) const = default;
};

struct BehaviorPattern {
  std::string id;  // "pat_" and 32 lower-case hex digits
  PatternTrigger trigger;
  PatternAction action;
  PatternStage stage = PatternStage::Observed;
  std::uint32_t trigger_count = 0;
  std::uint32_t cooccurrence_count = 0;
  std::uint32_t accept_count = 0;
  std::uint32_t reject_count = 0;
  WallTime created_at{};
  WallTime updated_at{};
  std::optional<WallTime> last_applied;

  bool operator==(const BehaviorPattern&) const = default;
};

// The text's words after full Unicode lower-casing: runs of letters and digits of any script,
// the 25 stop words ("a", "the", "please", …) dropped, sorted by bytes, de-duplicated and
// joined with one blank. Empty when no word is left. No length limit.
std::string canonical_trigger_key(std::string_view text);

// The action's one-line label: "Auto-add: {}" and "Hint: {}" with the first 60 characters of
// the text (no mark at the cut), "Auto-call: {}" with the tool, "Auto-skill: {}" with the id.
std::string describe_pattern_action(const PatternAction& action);

}  // namespace corvane::memory
