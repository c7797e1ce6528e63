#pragma once
// A scripted cells registry for tests: the cells the test sets (listed in the order given),
// per-thread cell selections, and a renderer that records the ids and flag it was asked for
// and answers "[cells: a,b write=0]" (empty for no ids). Tool calls answer a failed result.
// Safe from any thread.

#include <map>
#include <mutex>
#include <vector>

#include "cells/cells_registry.h"

namespace corvane::testing {

class FakeCellsRegistry final : public cells::CellsRegistry {
 public:
  void set_cells(std::vector<cells::CellDef> cells);
  void set_thread_selection(const std::string& thread_id, std::vector<std::string> ids);
  // The ids of every render request, in order.
  std::vector<std::vector<std::string>> rendered_ids() const;

  std::vector<cells::CellDef> list_cells() const override;
  std::optional<cells::CellDef> get_cell(std::string_view id) const override;
  std::optional<std::vector<std::string>> thread_cell_selection(std::string_view thread_id) const override;
  std::string render_agent_cell_tools(const std::vector<std::string>& cell_ids,
                                      bool include_write_cells) const override;
  cells::CellCallResult call_cell_tool(std::string_view cell_id, std::string_view tool,
                                                     const json::Value& args, std::stop_token stop) const override;

 private:
  mutable std::mutex mutex_;
  std::vector<cells::CellDef> cells_;
  std::map<std::string, std::vector<std::string>, std::less<>> selections_;
  mutable std::vector<std::vector<std::string>> rendered_;
};

}  // namespace corvane::testing
