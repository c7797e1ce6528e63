#pragma once
// One unit of finished work as the memory mines it: the request, the actions that answered
// it, the scope it belongs to, how it ended, and which applied patterns the outcome accepted
// or rejected. The agent loop begins one per run and hands it to the memory. Plain values.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/time_format.h"
#include "memory/behavior_pattern.h"

namespace corvane::memory {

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

}  // namespace corvane::memory
