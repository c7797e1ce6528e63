#pragma once
// What a planned run shows the user without asking a model: the plan's steps as the planner
// laid them out, the recent conversation as the planner reads it, whether a node's run or the
// plan's summary ended in an internal failure, and the fixed outcome text that answers when no
// summary can be composed. Texts are cut by characters, never bytes. Pure functions; safe from
// any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/graph/execution_graph.h"
#include "pipeline/execution/plan_executor.h"
#include "threads/thread_records.h"

namespace corvane::pipeline {

// One line of the progress display.
struct PlanStep {
  std::string id;      // the node's id
  std::string label;   // the node's task, clipped to 80 characters
  std::string status;  // "pending" when the list is built

  bool operator==(const PlanStep&) const = default;
};

inline constexpr std::size_t kPlanStepLabelChars = 80;
inline constexpr std::size_t kOutcomeLineChars = 160;

// The text trimmed of surrounding white space; longer than `max_chars` characters, its first
// `max_chars` characters and "…".
std::string clip_text(std::string_view text, std::size_t max_chars);

// Whether the node's last run was cut short by an internal failure (`NodeOutcome::internal_error`).
bool is_internal_error(const NodeOutcome& outcome);

// For text a model wrote from the node outputs (the plan's summary), which can only be read:
// true when the ASCII lower-cased text holds one of the failure texts those outputs carry — the
// node error lead, the model turn's failure after its retries, or a model runtime's decoding
// failure ("detokenize", "unknown token type").
bool is_internal_error_text(std::string_view text);

// The deterministic answer of a run: a header by how many records are ok, then one
// "  {✓|✗} [{id}] {output}\n" line per record (internal errors replaced by a plain sentence);
// always ends with a line feed.
std::string plan_outcome_text(const std::vector<NodeRecord>& records);

// One pending step per node, in graph order.
std::vector<PlanStep> plan_step_list(const ExecutionGraph& graph);

// The last `count` user and assistant messages as "USER: …" / "ASSISTANT: …" lines, each
// content trimmed and cut to `max_chars` characters ("…" when cut); blank messages and other
// roles give no line. Empty when nothing is left.
std::string render_recent_conversation(const std::vector<threads::ChatMessage>& messages, std::size_t count,
                                       std::size_t max_chars);

}  // namespace corvane::pipeline
