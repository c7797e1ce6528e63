#pragma once
// The memory sections of the supervisor prompt: what the learning memory knows about tasks
// like this one (matching behaviour patterns, similar playbooks, established facts), fenced as
// untrusted data; the lesson of an earlier review; and how earlier runs on the same task
// ended. Building the memory block records what it surfaced in the working memory.
//
// The stores are read one after another, each under its own lock; working-memory pushes take
// its write lock. Safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "memory/behavior_pattern.h"

namespace corvane::published_config::state {
class MemoryOrchestrator;
}  // namespace corvane::published_config::state

namespace corvane::agent::model_step {

inline constexpr double kPatternMatchThreshold = 0.6;
inline constexpr float kPlaybookMatchThreshold = 0.35f;
inline constexpr std::size_t kShownPatterns = 5;
inline constexpr std::size_t kShownPlaybooks = 3;
// The working-memory key the plan step pushes under.
inline constexpr std::string_view kWorkingMemoryKey = "cli";

struct PatternMatch {
  memory::BehaviorPattern pattern;
  bool is_auto = false;  // active rather than proposed
  float match = 0;       // similarity of its trigger key to the request's
  float confidence = 0;  // co-occurrence / trigger count, 0 without triggers
};

// The patterns of `scope_key` in the stage proposed or active whose trigger key equals
// `trigger_key` or is at least 0.6 similar to it, active first, then by confidence.
std::vector<PatternMatch> matching_patterns(const std::vector<memory::BehaviorPattern>& patterns,
                                            std::string_view scope_key, std::string_view trigger_key);

struct MemorySection {
  std::string text;                             // "\n\n" and the fenced block; empty when none
  std::vector<std::string> active_pattern_ids;  // of every active match, in order
};

// The fenced "## Memory v2 — learned context" block for the request; nothing (and no
// working-memory push) when its trigger key is empty or nothing matches.
MemorySection build_memory_section(published_config::state::MemoryOrchestrator& memory, std::string_view scope_key,
                                   std::string_view task, std::size_t playbook_limit);

// "\n\nPRIOR-ATTEMPT LESSON (…): {lesson}\n…" when a reflection is stored for the task.
std::string render_prior_attempt_lesson(std::string_view task);

// "\n\n" and the prior sessions of the task; empty when none.
std::string render_episode_recall(std::string_view task);

// The untrusted-data fence around `body` with `name` in its opening line; the body defanged.
std::string fence_untrusted(std::string_view name, std::string_view body);

}  // namespace corvane::agent::model_step
