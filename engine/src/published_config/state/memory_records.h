#pragma once
// The records of a configuration's learning memory: behaviour patterns, playbooks, the
// episodes the memory mines and the working-memory items. They sit here, next to the
// `MemoryOrchestrator` that holds them, so the configuration-state bundle can carry its
// memory; the memory area works on them under the same names. Plain values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/time_format.h"

namespace corvane::published_config::state {

// One byte on disk and in orderings: "observed" 0, "proposed" 1, "active" 2, "suppressed" 3.
enum class PatternStage : std::uint8_t { Observed = 0, Proposed = 1, Active = 2, Suppressed = 3 };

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

// A trigger (the canonical key of a request, a sample of it and a scope) paired with the
// action that answered it, with the counters its stage is decided from.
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

struct PlaybookStep {
  std::string kind;
  std::string signature;
  bool required = false;

  bool operator==(const PlaybookStep&) const = default;
};

// How one episode ended: success, failure with a reason, aborted, or still in progress.
struct EpisodeOutcome {
  struct Success {
    bool operator==(const Success&) const = default;
  };
  struct Failure {
    std::string reason;
    bool operator==(const Failure&) const = default;
  };
  struct Aborted {
    bool operator==(const Aborted&) const = default;
  };
  struct InProgress {
    bool operator==(const InProgress&) const = default;
  };
  std::variant<Success, Failure, Aborted, InProgress> state = InProgress{};

  bool is_success() const { return std::holds_alternative<Success>(state); }
  bool operator==(const EpisodeOutcome&) const = default;
};

// A condition a playbook's run is expected to leave behind. Carried from load to save; nothing
// evaluates it.
struct PostCondition {
  struct FileExists {
    std::string name_contains;
    bool operator==(const FileExists&) const = default;
  };
  struct ToolInvoked {
    std::string tool;
    bool operator==(const ToolInvoked&) const = default;
  };
  struct Assertion {
    std::string text;
    bool operator==(const Assertion&) const = default;
  };
  std::variant<FileExists, ToolInvoked, Assertion> kind;

  bool operator==(const PostCondition&) const = default;
};

// How one kind of request was carried out, as steps, with the outcome it expects, how often it
// succeeded and failed, and where it was learned from. Playbooks come only from a loaded
// document; every member is carried unchanged from loading to saving.
struct Playbook {
  std::string id;
  std::string intent;
  std::string intent_key;  // compared with a request's canonical trigger key
  std::vector<PlaybookStep> steps;
  EpisodeOutcome expected_outcome;
  std::vector<PostCondition> postconditions;
  std::uint32_t success_count = 0;
  std::uint32_t failure_count = 0;
  std::optional<std::uint64_t> typical_duration_ms;
  std::vector<std::string> typical_tools;
  WallTime created_at{};
  WallTime updated_at{};
  std::vector<std::string> source_episodes;

  bool operator==(const Playbook&) const = default;
};

// One unit of finished work as the memory mines it: the request, the actions that answered
// it, the scope it belongs to, how it ended, and which applied patterns the outcome accepted
// or rejected. The agent loop begins one per run and hands it to the memory.
struct MemoryEpisode {
  std::string source;  // "cli" for the agent loop; a thread id for the adaptation pass
  std::string task;
  std::vector<PatternAction> actions;
  std::optional<std::string> scope;
  EpisodeOutcome outcome;
  std::vector<std::string> accepted_pattern_ids;
  std::vector<std::string> rejected_pattern_ids;
  WallTime started_at{};

  bool operator==(const MemoryEpisode&) const = default;
};

// The kinds of working-memory item the agent loop's plan step pushes.
inline constexpr std::uint8_t kWorkingItemPlaybook = 2;
inline constexpr std::uint8_t kWorkingItemPattern = 4;
// The items kept per key; a push onto a full ring drops the oldest.
inline constexpr std::size_t kWorkingMemoryCapacity = 16;

// What the memory contributed to a recent turn. Kept in memory only, per key, as a bounded
// ring.
struct WorkingMemoryItem {
  std::string title;
  std::string content;
  std::optional<std::string> source;  // the id of the record it came from
  WallTime at{};
  std::uint8_t kind = 0;

  bool operator==(const WorkingMemoryItem&) const = default;
};

}  // namespace corvane::published_config::state
