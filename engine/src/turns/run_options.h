#pragma once
// The run options a served turn hands to its agent run and to the goal pipeline: how deep and
// how wide delegation may go, whether device use and the orchestrator are on, and how the
// plan's answers are reviewed. The flow interpreter settles them from the turn's execution
// flow (flow/flow_paths.h); plain values.

#include <cstdint>

namespace corvane::turns {

// How a plan's answers are reviewed: each node's, the final one only, or none. The finalize
// stage of an execution flow names one of the first two.
enum class ReviewMode : std::uint8_t { PerNode = 0, Final = 1, None = 2 };

struct TurnRunOptions {
  std::uint32_t max_depth = 4;
  std::uint32_t subagent_limit = 0;
  bool delegation = false;
  bool device_model_bound = false;
  ReviewMode review_mode = ReviewMode::None;
  bool device_use = false;
  bool orchestrator = false;
  bool operator==(const TurnRunOptions&) const = default;
};

}  // namespace corvane::turns
