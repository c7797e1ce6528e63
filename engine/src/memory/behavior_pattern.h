#pragma once
// Memory: what the engine learns from finished work (behaviour patterns, playbooks, semantic
// facts, working memory). Tier 7: it may include its own tier and every lower one. Its
// records and the `MemoryOrchestrator` interface live in published_config/state, where the
// configuration-state bundle holds them; this area names the records under `memory::` and
// builds the rules over them.
//
// Behaviour patterns: a trigger paired with the action that answered it, and the keys by which
// mining, the plan step and skill selection match them. The key and label functions are pure
// and safe from any thread.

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

// "append::{trigger key of the text}", "tool::{tool}::{arguments as compact JSON}",
// "skill::{id}" or "hint::{trigger key of the text}".
std::string pattern_action_key(const PatternAction& action);

// "pat_" and the first 16 bytes of SHA-256 over "{scope}::{trigger key}::{action key}" in
// lower-case hex: 36 characters.
std::string behavior_pattern_id(const PatternTrigger& trigger, const PatternAction& action);

// Decides the stage from the four counters, whatever it was: suppressed when at least two
// rejections make up over three quarters of the verdicts (`updated_at` then kept); else
// active with an acceptance, a trigger seen 3 times and the action with it at least 75% of
// those; else proposed from 2 sightings at 55%; else observed; these three stamp `updated_at`
// with the current time.
void recompute_pattern_stage(BehaviorPattern& pattern);

// The action's one-line label: "Auto-add: {}" and "Hint: {}" with the first 60 characters of
// the text (no mark at the cut), "Auto-call: {}" with the tool, "Auto-skill: {}" with the id.
std::string describe_pattern_action(const PatternAction& action);

}  // namespace corvane::memory
