#pragma once
// Learning at the end of a run: the run becomes a memory episode that the learning memory
// mines for recurring behaviour patterns, the skills the run used get their statistics, and
// active patterns that have matured become automatic skills, each announced to the user
// (only while `skills::skill_learning_enabled()`).
// Runs only when the run's context carries the learning memory. Nothing here can fail the
// run or change its answer: refusals and failed skill updates are dropped.

#include <cstddef>
#include <string_view>
#include <vector>

#include "memory/behavior_pattern.h"
#include "skills/skill_registry.h"

namespace corvane::agent {

struct AgentToolContext;

// Takes the run's recalled pattern ids (the list is empty afterwards). `actions` are the run's
// episode actions; a top-level run whose task is a standing instruction adds one instruction.
void learn_from_run(std::string_view task, std::vector<memory::PatternAction> actions, std::size_t files_written,
                    std::size_t failed_actions, const skills::SkillUseRecord& skill_use, AgentToolContext& context);

}  // namespace corvane::agent
