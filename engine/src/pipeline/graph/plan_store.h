#pragma once
// A plan's progress on disk under the base directory its caller names (the engine home):
// plans/<planId>/state.json, rewritten after each group the executor runs, and
// agents/<nodeId>/checkpoints.jsonl, one line per node iteration, with one iteration row in
// the mission ledger per checkpoint when the run has a ledger. No locks: the executor calls
// these for one plan at a time; checkpoints of different nodes go to different files.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "pipeline/graph/plan_state.h"

namespace corvane::ledger {
class MissionLedger;
}

namespace corvane::pipeline {

// What a plan run writes where; set by the caller for the whole run.
struct PlanContext {
  std::filesystem::path base_dir;  // root of plans/ and agents/
  std::string run_id;              // the turn or mission id written to the ledger
  std::shared_ptr<ledger::MissionLedger> ledger;  // none: no ledger rows
};

// The context of a run in the engine home, with the process-wide mission ledger (none when
// the ledger is off).
PlanContext engine_plan_context(std::string run_id);

// The state of plans/<planId>/state.json; none when it is absent, unreadable, malformed or
// the plan id is refused. Never fails.
std::optional<PlanState> load_plan_state(const std::filesystem::path& base, std::string_view plan_id);

// Replaces state.json whole, as two-space pretty JSON without a final newline. Errors: the
// refused plan id, Io "create plan dir: {}", or the failed write's system error alone.
Result<void> save_plan_state(const std::filesystem::path& base, const PlanState& state);

// Appends the checkpoint as one compact JSON line to agents/<nodeId>/checkpoints.jsonl, then
// one iteration row to the context's ledger (whose own failures are logged there). A node id
// that is not one plain path component is refused and nothing is written. Errors: that
// refusal, Io "create agent dir: {}", "open checkpoints: {}", or the failed write's system
// error alone (then no ledger row follows).
Result<void> append_node_checkpoint(const PlanContext& context, std::string_view node_id,
                                    const NodeCheckpoint& checkpoint);

}  // namespace corvane::pipeline
