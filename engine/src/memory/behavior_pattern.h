#pragma once
// Memory: what the engine learns from finished work (behaviour patterns, playbooks, semantic
// facts, working memory). Tier 7: it may include its own tier and every lower one. Its
// records and the `MemoryOrchestrator` interface live in published_config/state, where the
// configuration-state bundle holds them; this area names the records under `memory::` and
// builds the rules over them.
//
// Behaviour patterns: a trigger paired with the action that answered it. The two key and label
// functions are pure and safe from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "published_config/state/memory_records.h"

namespace corvane::memory {

using published_config::state::BehaviorPattern;
using published_config::state::PatternAction;
using published_config::state::PatternStage;
using published_config::state::PatternTrigger;

// "observed", "proposed", "active", "suppressed".
std::string_view pattern_stage_name(PatternStage stage);

// The runs of letters and digits (of any script) of the text after full Unicode lower-casing,
// in order; everything else separates them.
std::vector<std::string> lowercase_words(std::string_view text);

// The text's words after full Unicode lower-casing: runs of letters and digits of any script,
// the 25 stop words ("a", "the", "please", …) dropped, sorted by bytes, de-duplicated and
// joined with one blank. Empty when no word is left. No length limit.
std::string canonical_trigger_key(std::string_view text);

// The action's one-line label: "Auto-add: {}" and "Hint: {}" with the first 60 characters of
// the text (no mark at the cut), "Auto-call: {}" with the tool, "Auto-skill: {}" with the id.
std::string describe_pattern_action(const PatternAction& action);

}  // namespace corvane::memory
