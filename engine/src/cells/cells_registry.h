#pragma once
// What the cell target needs of the cells registry: the configured cells and the HTTP call of
// one cell tool. The engine's one registry is `HttpCellsRegistry` (cells/http_cells_registry.h),
// which boot builds (`load_cells`, serve/boot/gateway_phase.cpp) and hands to the `CellTarget`
// it registers; this interface stays as the test seam the cell target's tests fill with a
// scripted registry (tests/support/fake_cells_registry.h). Implementations are shared by every
// invocation task and must be safe to call from many threads at once.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "cells/cell_def.h"

namespace corvane::cells {

// The answer of one cell tool call.
struct CellCallResult {
  bool ok = false;
  json::Value result;                // the cell's answer when ok; null otherwise
  std::optional<std::string> error;  // the failure text when not ok
  std::uint64_t latency_ms = 0;      // the HTTP exchange; 0 when nothing was sent

  bool operator==(const CellCallResult&) const = default;
};

class CellsRegistry {
 public:
  virtual ~CellsRegistry() = default;

  // Copies of every registered cell, ordered by case-folded name.
  virtual std::vector<CellDef> list_cells() const = 0;
  // A copy of the cell registered under exactly `id`.
  virtual std::optional<CellDef> get_cell(std::string_view id) const = 0;
  // The cell ids stored for the conversation thread, in order; none when it has no selection.
  virtual std::optional<std::vector<std::string>> thread_cell_selection(std::string_view thread_id) const = 0;
  // The "## Agent cell tools" prompt section for the given cells, inside its own untrusted-data
  // fence; write cells only when `include_write_cells`. Empty when there is nothing to show.
  virtual std::string render_agent_cell_tools(const std::vector<std::string>& cell_ids,
                                              bool include_write_cells) const = 0;
  // POSTs {"name": tool, "arguments": args} to the cell's "{url}/call". Never raises: an
  // unknown or disabled cell ("unknown cell {}", "cell {} is disabled"), a failed exchange
  // ("request failed: {}") and a non-2xx answer all come back as a failed result.
  virtual CellCallResult call_cell_tool(std::string_view cell_id, std::string_view tool, const json::Value& args,
                                        std::stop_token stop) const = 0;
};

}  // namespace corvane::cells
