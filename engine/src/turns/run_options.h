#pragma once
// The run options a served turn hands to its agent run and to the goal pipeline: how deep and
// how wide delegation may go, whether device use and the orchestrator are on, and how the
// plan's answers are reviewed. The flow interpreter settles them from the turn's execution
// flow (flow/flow_paths.h); plain values.

#include <cstdint>

namespace corvane::turns {

inline constexpr std::uint8_t kNoReview = 2;

struct FlowRunOptions {
  std::uint32_t max_depth = 4;
  std::uint32_t subagent_limit = 0;
  bool delegation = false;
  bool device_model_bound = false;
  std::uint8_t review_mode = kNoReview;  // 0 per node, 1 final, 2 no review
  bool device_use = false;
  bool orchestrator = false;
  bool operator==(const FlowRunOptions&) const = default;
};

}  // namespace corvane::turns
