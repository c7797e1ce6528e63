#pragma once
// Pattern mining: how the memory learns from one finished episode. `observe_turn_patterns`
// (a member of `LearningMemory`) counts the request's trigger and each action with it, files
// one behaviour pattern per action and decides its stage, records the verdicts on the patterns
// applied during the work and, when the work succeeded, records its instructions and hints as
// preference facts. These are its pure steps. Safe from any thread.
//
// Keys, all text: the trigger-count key "{scope}::{trigger key}"; the co-occurrence key
// "{trigger-count key}::{action key}"; the pattern id `behavior_pattern_id`.

#include <string>
#include <string_view>
#include <vector>

#include "memory/behavior_pattern.h"
#include "memory/memory_episode.h"

namespace corvane::memory {

// The characters of a request kept as a pattern's example; longer ones end in "…".
inline constexpr std::size_t kTriggerExampleChars = 240;

// The episode's trigger: the canonical key of its task, the task cut to
// `kTriggerExampleChars`, and its scope, or "global" without one.
PatternTrigger episode_trigger(const MemoryEpisode& episode);

// "{scope}::{key}" of a trigger.
std::string trigger_count_key(const PatternTrigger& trigger);

// The instructions and hints of the episode, trimmed, that have at least three words, each
// kept once (the first form of those equal but for ASCII case), in action order. None unless
// the episode succeeded.
std::vector<std::string> preference_statements(const MemoryEpisode& episode);

}  // namespace corvane::memory
