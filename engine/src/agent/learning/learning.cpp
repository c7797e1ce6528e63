/*
 * Feeds a finished run to the learning memory, then turns the patterns that come back into skills.
 * `learn_from_run` drives it: `observe_run` builds the episode and returns the patterns it
 * touched, the registry records the skill use, and `learn_skills` filters those patterns and
 * stores what passes. The memory and the registry can each be absent, and each step runs only when
 * what it needs is there. Nothing is kept here between runs; lasting state is reached through the
 * context.
 */
#include "agent/learning/learning.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "agent/learning/project_ids.h"
#include "agent/tool_context.h"
#include "core/unicode_text.h"
#include "memory/memory_episode.h"
#include "published_config/state/memory_orchestrator.h"
#include "skills/learning_gate.h"

namespace corvane::agent::learning {
namespace {

// Compared with lower-cased text, so entries must be lower case. The closing blank keeps "add "
// from matching "address". The array size must equal the number of entries: a spare slot would be
// an empty view, which every text starts with.
constexpr std::array<std::string_view, 18> kOpeners = {
    "add ",     "always ", "use ",   "put ",    "set ",    "keep ",   "sign ",  "include ", "make sure",
    "ensure ",  "append ", "prefer ", "remove ", "never ", "place ", "format ", "don't ", "do not "};

}  // namespace

std::optional<std::string> standing_instruction(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty() || count_chars(trimmed) > kStandingInstructionChars) return std::nullopt;
  std::string lowered = to_lower_ascii(trimmed);
  for (std::string_view opener : kOpeners) {
    // The lower-cased copy serves the comparison only; the caller gets the user's own capitals
    // back.
    if (lowered.starts_with(opener)) return std::string(trimmed);
  }
  return std::nullopt;
}

namespace {

// The skills the patterns turned into, new ones only (an update is not news).
std::vector<std::string> learn_skills(skills::SkillRegistry& registry,
                                      const std::vector<memory::BehaviorPattern>& patterns) {
  std::vector<std::string> learned;
  for (const auto& pattern : patterns) {
    if (pattern.stage != memory::PatternStage::Active) continue;
    if (!pattern_action_is_substantive(pattern)) continue;
    if (registry.auto_skill_refusal_reason(pattern)) continue;
    skills::SkillDefinition skill = registry.build_auto_skill_from_pattern(pattern);
    std::optional<skills::SkillRecord> existing = registry.get_skill(skill.id);
    if (!existing) {
      // Copied first, because `skill` is moved into the registry before its id is needed for the
      // notice.
      std::string id = skill.id;
      if (registry.upsert_skill(std::move(skill))) learned.push_back(std::move(id));
      continue;
    }
    // A re-learned pattern replaces its own skill, one patch version on.
    skill.version = existing->definition.version;
    // 1.4.2 becomes 1.4.3; at the largest patch number it stays put, since one more would wrap to
    // 0.
    if (skill.version.patch != std::numeric_limits<std::uint32_t>::max()) ++skill.version.patch;
    (void)registry.upsert_skill(std::move(skill));
  }
  if (!learned.empty()) (void)registry.save_skill();
  return learned;
}

// The run as a memory episode, handed to the learning memory; the patterns it touched.
std::vector<memory::BehaviorPattern> observe_run(std::string_view task, std::vector<memory::PatternAction> actions,
                                                 std::size_t files_written, std::size_t failed_actions,
                                                 AgentToolContext& context) {
  memory::MemoryEpisode episode = begin_episode("cli", std::string(task));
  episode.actions = std::move(actions);
  if (context.depth == 0) {
    if (auto instruction = standing_instruction(task)) {
      episode.actions.push_back({memory::PatternAction::AppendInstruction{std::move(*instruction)}});
    }
  }
  std::string workspace = context.workspace.string();
  episode.scope = memory_scope_key(workspace, context.depth);
  // Failure needs both halves: no files and 3 failed actions is a failure, one file and 3 failed
  // actions a success, and so is a run with neither files nor failures.
  bool failed = files_written == 0 && failed_actions > 0;
  if (failed) {
    episode.outcome.state =
        memory::EpisodeOutcome::Failure{fmt::format("{} action(s) failed; nothing was created", failed_actions)};
  } else {
    episode.outcome.state = memory::EpisodeOutcome::Success{};
  }
  // Taking empties the context's list, so these ids are credited to one episode only. The run's
  // outcome judges them together: all accepted or all rejected.
  std::vector<std::string> recalled = context.take_recalled_pattern_ids();
  if (!recalled.empty()) (failed ? episode.rejected_pattern_ids : episode.accepted_pattern_ids) = std::move(recalled);
  return context.memory->observe_turn_patterns(episode);
}

}  // namespace

void learn_from_run(std::string_view task, std::vector<memory::PatternAction> actions, std::size_t files_written,
                    std::size_t failed_actions, const skills::SkillUseRecord& skill_use, AgentToolContext& context) {
  std::vector<memory::BehaviorPattern> touched;
  if (context.memory) {
    touched = observe_run(task, std::move(actions), files_written, failed_actions, context);
  }
  // Checked after the observation, so a run without a registry still reaches the memory.
  if (!context.skills) return;
  (void)context.skills->record_skill_execution(skill_use);
  if (!context.memory || !skills::skill_learning_enabled()) return;
  for (const auto& id : learn_skills(*context.skills, touched)) {
    context.events->send(RunEvent{RunEvent::Notice{"skill", fmt::format("learned a new skill: {}", id)}});
  }
}

}  // namespace corvane::agent::learning
