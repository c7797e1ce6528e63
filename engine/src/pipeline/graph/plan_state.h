#pragma once
// The records of a plan's progress on disk: `PlanState` (plans/<planId>/state.json, the
// completed node ids a later run of the same plan skips) and `NodeCheckpoint` (one line of
// agents/<nodeId>/checkpoints.jsonl per node iteration, an audit trail never read back).
// Plain values and pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace corvane::pipeline {

struct PlanState {
  std::string plan_id;
  std::vector<std::string> completed_nodes;  // in no particular order
  std::optional<std::string> current_node;   // the executor keeps it absent
  std::string updated_at;                    // RFC 3339, UTC, "+00:00"

  bool operator==(const PlanState&) const = default;
};

// The state in `text` (white space around the object allowed): none for anything else, also
// for a missing "planId", a member of the wrong type or text after the object. Other keys
// are ignored.
std::optional<PlanState> parse_plan_state(std::string_view text);
// "planId", "completedNodes", "currentNode" (null when absent), "updatedAt", in this order.
json::Ordered plan_state_json(const PlanState& state);

enum class NodeStatus : std::uint8_t { Ok, Partial, Failed };
// "ok", "partial", "failed".
std::string_view node_status_text(NodeStatus status);

struct NodeCheckpoint {
  std::uint32_t iteration = 0;  // counted from 1
  std::string ts;               // the iteration's end, as updatedAt
  std::string summary;          // the output cut to 2000 characters ("…" when cut)
  std::uint64_t tokens_used = 0;  // this iteration's
  NodeStatus status = NodeStatus::Partial;
  std::vector<std::string> artifacts;

  bool operator==(const NodeCheckpoint&) const = default;
};

// "iteration", "ts", "summary", "tokensUsed", "status", "artifacts", in this order.
json::Ordered node_checkpoint_json(const NodeCheckpoint& checkpoint);

}  // namespace corvane::pipeline
