/*
 * Keeps a plan's progress on disk and, when the run has a ledger, copies the figures of each
 * checkpoint there. Both writers first turn the id into a directory path, then create that
 * directory, then write the file; a failure at one step ends the call. The ledger row comes last,
 * so it stands only for a line the file took. Loading reports a failure as no state.
 */
#include "pipeline/graph/plan_store.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/time_format.h"
#include "core/try.h"
#include "ledger/mission_ledger.h"
#include "pipeline/graph/plan_files.h"
#include "pipeline/graph/plan_paths.h"
#include "platform/atomic_file.h"

namespace corvane::pipeline {
namespace {

// Rounds down to whole seconds, so 1.9 s after the epoch gives 1. Text that does not parse gives
// 0, and the row is still made.
std::int64_t unix_seconds(std::string_view rfc3339) {
  auto time = parse_rfc3339(rfc3339);
  if (!time) return 0;
  return std::chrono::floor<std::chrono::seconds>(*time).time_since_epoch().count();
}

ledger::IterationRecord iteration_row(const PlanContext& context, std::string_view node_id,
                                      const NodeCheckpoint& checkpoint) {
  ledger::IterationRecord row;
  // The run id is written as the turn id in either case; only with this prefix is it the mission
  // id too, otherwise `mission_id` keeps its default.
  if (context.run_id.starts_with("msn_")) row.mission_id = context.run_id;
  row.turn_id = context.run_id;
  row.actor_id = std::string(node_id);
  row.step = checkpoint.iteration;
  row.actor_altitude = "agent";
  row.actor_role = "agent";
  // The ledger's column holds 63 bits; a larger count saturates there rather than losing the row.
  row.tokens = std::min<std::uint64_t>(checkpoint.tokens_used, std::numeric_limits<std::int64_t>::max());
  row.wall_ms = 0;
  row.terminal_label = std::string(node_status_text(checkpoint.status));
  row.created_at_unix = unix_seconds(checkpoint.ts);
  return row;
}

}  // namespace

PlanContext engine_plan_context(std::string run_id) {
  return PlanContext{config::resolve_home_dir(), std::move(run_id), ledger::global_mission_ledger()};
}

std::optional<PlanState> load_plan_state(const std::filesystem::path& base, std::string_view plan_id) {
  auto dir = plan_dir(base, plan_id);
  if (!dir) return std::nullopt;
  auto text = platform::read_whole_file(*dir / "state.json");
  // The result has two layers, the read and the text it may lack, and both must hold before
  // `**text` below is valid.
  if (!text || !*text) return std::nullopt;
  return parse_plan_state(**text);
}

Result<void> save_plan_state(const std::filesystem::path& base, const PlanState& state) {
  CORVANE_TRY(dir, plan_dir(base, state.plan_id));
  CORVANE_CHECK(create_plan_tree_dir(dir, "plan"));
  return replace_plan_file(dir / "state.json", json::to_pretty(plan_state_json(state)));
}

Result<void> append_node_checkpoint(const PlanContext& context, std::string_view node_id,
                                    const NodeCheckpoint& checkpoint) {
  CORVANE_TRY(dir, agent_dir(context.base_dir, node_id));
  CORVANE_CHECK(create_plan_tree_dir(dir, "agent"));
  json::Ordered record = node_checkpoint_json(checkpoint);
  // Has to run before `record` is turned into the line below. The ledger row is built from
  // `checkpoint` instead, but takes neither its summary nor its artifacts.
  CORVANE_CHECK(redact_plan_record(record));
  auto appended = platform::try_append_line(dir / "checkpoints.jsonl", json::to_compact(record), kPlanFileMode);
  if (!appended) {
    const auto& failure = appended.error();
    const std::string text = failure.error.text();
    return fail(failure.error.to_engine_error(
        failure.step == platform::AppendFailure::Step::Open ? fmt::format("open checkpoints: {}", text) : text));
  }
  if (context.ledger) ledger::append_ledger_iteration(*context.ledger, iteration_row(context, node_id, checkpoint));
  return {};
}

}  // namespace corvane::pipeline
