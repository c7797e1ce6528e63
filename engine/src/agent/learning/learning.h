#pragma once
// Learning at the end of a run: the run becomes a memory episode that the learning memory
// mines for recurring behaviour patterns, the skills the run used get their statistics, and
// active patterns that have matured become automatic skills, each announced to the user
// (only while `skills::skill_learning_enabled()`).
// The episode and the learned skills need the run's learning memory; the statistics of the
// skills used need only the skill registry. Nothing here can fail the run or change its
// answer: refusals and failed skill updates are dropped.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/behavior_pattern.h"
#include "skills/skill_registry.h"

namespace corvane::agent {
struct AgentToolContext;
}  // namespace corvane::agent

namespace corvane::agent::learning {

// Takes the run's recalled pattern ids (the list is empty afterwards). `actions` are the run's
// episode actions; a top-level run whose task is a standing instruction adds one instruction.
void learn_from_run(std::string_view task, std::vector<memory::PatternAction> actions, std::size_t files_written,
                    std::size_t failed_actions, const skills::SkillUseRecord& skill_use, AgentToolContext& context);

// Whether a request is a standing instruction ("always use tabs", "never commit secrets"): the
// learning at the end of a run records such a request as an instruction the memory can mine
// into a behaviour pattern. Pure; safe from any thread.
inline constexpr std::size_t kStandingInstructionChars = 120;

// The trimmed text when, ASCII lower-cased, it begins with one of the 18 instruction openers
// ("add ", "always ", "use ", …, "make sure", "don't ", "do not ") and has at most 120
// characters; none otherwise. An opener ending in a blank needs more text after it.
std::optional<std::string> standing_instruction(std::string_view text);

}  // namespace corvane::agent::learning
