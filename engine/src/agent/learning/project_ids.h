#pragma once
// Small building blocks of what runs remember: a stable identifier for the project a run works
// in (and for a sub-agent working there, so its memories stay apart), the start of a memory
// episode, a word-overlap similarity of two texts, and whether a behaviour pattern is
// substantial enough to become an automatic skill. Pure apart from reading the file system
// (canonicalisation) and the clock; safe from any thread.

#include <string>
#include <string_view>

#include "memory/behavior_pattern.h"
#include "memory/memory_episode.h"

namespace corvane::agent::learning {

// "proj_" and 8 lower-case hex digits: the low 32 bits of SipHash-1-3 (keys 0) over the
// canonical path (the path as given when it cannot be resolved) in component form, so a
// link, "/./" and a trailing "/" change nothing. The memory key of a top-level run.
std::string project_id_for_path(std::string_view path);

// The project id with "proj_" replaced by "agent_": the memory key of a sub-agent run.
std::string agent_id_for_path(std::string_view path);

// The memory key of a run: the project id at depth 0, the agent id below.
std::string memory_scope_key(std::string_view workspace, unsigned depth);

// A new episode: the source and task, no actions, no scope, InProgress, started now (UTC).
memory::MemoryEpisode begin_episode(std::string source, std::string task);

// 1 when the texts are byte-for-byte equal; else |words in both| / |words in either| of the
// distinct whitespace-separated words (case-sensitive), 0 when either has none; in 32-bit
// floating point.
float word_jaccard(std::string_view a, std::string_view b);

// By action: a tool call always; a skill never; an instruction or hint with at least 4 words.
bool pattern_action_is_substantive(const memory::BehaviorPattern& pattern);

}  // namespace corvane::agent::learning
