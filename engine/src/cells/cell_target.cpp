/*
 * Runs a cell invocation as a chain of checks that ends in the registry's call: decode the
 * payload, recount the enabled cells, look up the cell, apply the write gate, then send. The first
 * check that fails decides the outcome, and nothing reaches the cell's tool before all have
 * passed. The recount feeds the readiness report.
 */
#include "cells/cell_target.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/digest.h"
#include "invocation/targets/tool_payload.h"

namespace corvane::cells {

using invocation::targets::kCellPayload;
using invocation::targets::decode_tool_payload;
using invocation::targets::invocation_error_outcome;
using invocation::Denial;
using invocation::OutcomeVariant;
using invocation::Provenance;
using invocation::attach_provenance;
namespace {

InvocationOutcome write_cell_denial(std::string_view cell_id) {
  InvocationOutcome outcome;
  outcome.variant = OutcomeVariant::Denied;
  outcome.denial = Denial{
      std::string(kCellWritePolicy),
      fmt::format("(blocked: '{}' is a WRITE cell — it runs only in a goal/execution context, never in read-only "
                  "analysis)",
                  cell_id),
      "run this from a goal/execution context"};
  return outcome;
}

}  // namespace

InvocationOutcome CellTarget::invoke(const Invocation& invocation, std::stop_token stop) const {
  auto payload = decode_tool_payload(invocation.payload, kCellPayload);
  if (!payload) return invocation_error_outcome(fmt::format("cell payload: {}", payload.error().message()));

  // Counted before the lookup, so an invocation naming an unknown cell still refreshes readiness;
  // one whose payload does not decode leaves the old count.
  const std::vector<CellDef> cells = registry_->list_cells();
  enabled_cells_.store(static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(),
                                                              [](const CellDef& cell) { return cell.enabled; })),
                       std::memory_order_relaxed);

  const std::string& cell_id = invocation.target.id;
  // This is a copy, so the registry may change before the call below; a cell gone or disabled by
  // then comes back as a failed answer.
  std::optional<CellDef> cell = registry_->get_cell(cell_id);
  if (!cell) return invocation_error_outcome(fmt::format("unknown cell {}", cell_id));
  if (!cell->enabled) return invocation_error_outcome(fmt::format("cell {} is disabled", cell_id));
  if (cell->is_write() && !payload->write_ok) return write_cell_denial(cell_id);

  CellCallResult answer = registry_->call_cell_tool(cell_id, payload->tool, payload->args, stop);
  if (!answer.ok) return invocation_error_outcome(answer.error.value_or("cell call failed"));

  InvocationOutcome outcome;
  outcome.result = std::move(answer.result);
  attach_provenance(outcome.detail, {Provenance::cell(cell_id)});
  if (cell->is_write()) outcome.detail["mutation"] = cell_mutation_record(cell_id, payload->tool, payload->args);
  outcome.consumed.wall_ms = answer.latency_ms;
  return outcome;
}

TargetReadiness CellTarget::readiness() const {
  // Relaxed order is enough because the count stands alone and publishes no other data.
  if (enabled_cells_.load(std::memory_order_relaxed) != 0) return TargetReadiness::ready();
  return TargetReadiness::degraded("no enabled cells");
}

json::Value cell_mutation_record(std::string_view cell_id, std::string_view tool, const json::Value& args) {
  // Object members serialize in byte order of their keys, so {"b":1,"a":2} and {"a":2,"b":1} give
  // the same hash.
  return json::Value{{"argsSha256", to_hex(sha256(json::to_compact(args)))},
                     {"cell", std::string(cell_id)},
                     {"tool", std::string(tool)}};
}

}  // namespace corvane::cells
