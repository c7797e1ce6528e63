/*
 * Learns from one finished episode by counting its trigger, then each action seen with that
 * trigger, and passing the resulting totals to the pattern store. Counting finishes for the whole
 * episode before the first pattern is filed, and verdicts follow the filing, so they can also
 * reach a pattern filed in the same call. Statements from a successful episode then go into the
 * preference facts. The trigger counts, the co-occurrence counts and the facts each have a lock of
 * their own, and no two of these are held at once here.
 */
#include "memory/pattern_mining.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "core/overloaded.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "memory/learning_memory.h"

namespace corvane::memory {
namespace {

// A two-word text such as "be brief" is too short to become a preference fact.
constexpr std::size_t kStatementMinWords = 3;

// One action of the episode with the live counts read right after it was counted.
struct MiningCandidate {
  // Points into the episode's own action list, so a candidate must not outlive the episode.
  const PatternAction* action = nullptr;
  std::string cooccurrence_key;
  std::uint32_t trigger_count = 0;
  std::uint32_t cooccurrence_count = 0;
};

// Counters saturate: a count that wrapped to 0 would send a pattern's stage back.
std::uint32_t saturating_increment(std::uint32_t& count) {
  if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
  return count;
}

// Null for an action kind that carries no statement; otherwise a pointer into the action itself,
// valid as long as the action is.
const std::string* statement_text(const PatternAction& action) {
  return std::visit(Overloaded{
                        [](const PatternAction::AppendInstruction& a) -> const std::string* { return &a.text; },
                        [](const PatternAction::HintAgent& a) -> const std::string* { return &a.text; },
                        [](const auto&) -> const std::string* { return nullptr; },
                    },
                    action.kind);
}

}  // namespace

PatternTrigger episode_trigger(const MemoryEpisode& episode) {
  // The key is taken from the whole task and not from the cut example, so the cut at 240
  // characters has no effect on which tasks share a trigger.
  return {canonical_trigger_key(episode.task), truncate_chars(episode.task, kTriggerExampleChars),
          episode.scope.value_or("global")};
}

std::string trigger_count_key(const PatternTrigger& trigger) { return fmt::format("{}::{}", trigger.scope, trigger.key); }

std::vector<std::string> preference_statements(const MemoryEpisode& episode) {
  std::vector<std::string> statements;
  if (!episode.outcome.is_success()) return statements;
  std::vector<std::string> folded;  // the statements with ASCII letters lower-cased, to compare
  for (const PatternAction& action : episode.actions) {
    const std::string* text = statement_text(action);
    if (!text) continue;
    std::string_view trimmed = trim_unicode(*text);
    if (split_unicode_whitespace(trimmed).size() < kStatementMinWords) continue;
    std::string key = to_lower_ascii(trimmed);
    // Only ASCII letters are folded: "Use Tabs Here" followed by "use tabs here" keeps the first
    // spelling and drops the second.
    if (std::find(folded.begin(), folded.end(), key) != folded.end()) continue;
    folded.push_back(std::move(key));
    statements.emplace_back(trimmed);
  }
  return statements;
}

std::vector<BehaviorPattern> LearningMemory::observe_turn_patterns(const MemoryEpisode& episode) {
  const PatternTrigger trigger = episode_trigger(episode);
  const std::string trigger_key = trigger_count_key(trigger);
  {
    // A new key starts at 0 and is raised at once, so the first episode with a trigger counts as
    // 1.
    std::unique_lock lock(mining_trigger_lock_);
    saturating_increment(mining_trigger_counts_.try_emplace(trigger_key, 0).first->second);
  }

  std::vector<MiningCandidate> candidates;
  candidates.reserve(episode.actions.size());
  for (const PatternAction& action : episode.actions) {
    MiningCandidate candidate{&action, fmt::format("{}::{}", trigger_key, pattern_action_key(action))};
    {
      std::unique_lock lock(mining_cooccurrence_lock_);
      candidate.cooccurrence_count =
          saturating_increment(mining_cooccurrence_counts_.try_emplace(candidate.cooccurrence_key, 0).first->second);
    }
    {
      std::shared_lock lock(mining_trigger_lock_);
      auto found = mining_trigger_counts_.find(trigger_key);
      // The lock was released after the trigger was counted, so other episodes may have raised the
      // number since. Should the entry be gone, 1 stands for this episode alone.
      candidate.trigger_count = found == mining_trigger_counts_.end() ? 1 : found->second;
    }
    candidates.push_back(std::move(candidate));
  }

  std::vector<BehaviorPattern> touched;
  touched.reserve(candidates.size());
  // The store is called with no mining lock held, so its own locks never nest inside them here.
  for (const MiningCandidate& candidate : candidates) {
    touched.push_back(pattern_store_.record_mined(behavior_pattern_id(trigger, *candidate.action), trigger,
                                                  *candidate.action, candidate.trigger_count,
                                                  candidate.cooccurrence_count, trigger_key,
                                                  candidate.cooccurrence_key));
  }
  for (const std::string& id : episode.accepted_pattern_ids) pattern_store_.record_acceptance(id);
  for (const std::string& id : episode.rejected_pattern_ids) pattern_store_.record_rejection(id);

  const std::vector<std::string> statements = preference_statements(episode);
  if (!statements.empty()) {
    // One write lock across the episode's statements, so a reader sees all of them or none.
    std::unique_lock lock(facts_lock_);
    for (const std::string& statement : statements) {
      record_preference_statement(facts_, statement, wall_now());
      // Pruned after each statement, so the next one is recorded into a list already pruned.
      prune_semantic_facts(facts_);
    }
  }
  return touched;
}

}  // namespace corvane::memory
