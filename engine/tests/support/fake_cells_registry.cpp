#include "support/fake_cells_registry.h"

namespace corvane::testing {

using cells::CellDef;

void FakeCellsRegistry::set_cells(std::vector<CellDef> cells) {
  std::lock_guard lock(mutex_);
  cells_ = std::move(cells);
}

void FakeCellsRegistry::set_thread_selection(const std::string& thread_id, std::vector<std::string> ids) {
  std::lock_guard lock(mutex_);
  selections_[thread_id] = std::move(ids);
}

std::vector<std::vector<std::string>> FakeCellsRegistry::rendered_ids() const {
  std::lock_guard lock(mutex_);
  return rendered_;
}

std::vector<CellDef> FakeCellsRegistry::list_cells() const {
  std::lock_guard lock(mutex_);
  return cells_;
}

std::optional<CellDef> FakeCellsRegistry::get_cell(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& cell : cells_) {
    if (cell.id == id) return cell;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> FakeCellsRegistry::thread_cell_selection(std::string_view thread_id) const {
  std::lock_guard lock(mutex_);
  auto found = selections_.find(thread_id);
  if (found == selections_.end()) return std::nullopt;
  return found->second;
}

std::string FakeCellsRegistry::render_agent_cell_tools(const std::vector<std::string>& cell_ids,
                                                       bool include_write_cells) const {
  std::lock_guard lock(mutex_);
  rendered_.push_back(cell_ids);
  if (cell_ids.empty()) return {};
  std::string joined;
  for (const auto& id : cell_ids) joined += (joined.empty() ? "" : ",") + id;
  return "[cells: " + joined + " write=" + (include_write_cells ? "1" : "0") + "]";
}

cells::CellCallResult FakeCellsRegistry::call_cell_tool(std::string_view, std::string_view,
                                                                      const json::Value&, std::stop_token) const {
  cells::CellCallResult result;
  result.error = "not scripted";
  return result;
}

}  // namespace corvane::testing
