#pragma once
// Cells: the remote agent cells the engine knows, kept by id, and the HTTP call of one cell
// tool. Tier 7: it may include its own tier and every lower one.
//
// `HttpCellsRegistry`: the engine's registry of configured cells, kept in memory. Boot fills it
// from the configuration's cells and hands it to the cell target. It calls a cell's tool with
// one HTTP POST through its own client, adding the cell's credential and static parameters,
// and reads at most `max_body_bytes` of the reply. A credential never goes over plain http to
// a host other than this machine.
//
// Shared by every invocation task: the cell map is guarded by its reader-writer lock, held
// only to copy; no lock is held while a request runs.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "invocation/targets/cells_registry.h"
#include "net/http_client.h"

namespace corvane::cells {

struct CellCallLimits {
  // The whole exchange, body included.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  std::size_t max_body_bytes = 8u * 1024 * 1024;
};

class HttpCellsRegistry final : public invocation::targets::CellsRegistry {
 public:
  explicit HttpCellsRegistry(CellCallLimits limits = {}, net::HttpClient client = net::HttpClient());

  // Registers `cell` under its id, replacing any cell with that id. Validation errors "cell id
  // is required", "cell name is required", "cell url is required" (each blank after trimming).
  Result<void> upsert_cell(invocation::targets::CellDef cell);

  std::vector<invocation::targets::CellDef> list_cells() const override;
  std::optional<invocation::targets::CellDef> get_cell(std::string_view id) const override;
  // No thread keeps a cell selection yet: always none.
  std::optional<std::vector<std::string>> thread_cell_selection(std::string_view) const override {
    return std::nullopt;
  }
  // Cell tools are not offered in prompts yet: always empty.
  std::string render_agent_cell_tools(const std::vector<std::string>&, bool) const override { return {}; }
  invocation::targets::CellCallResult call_cell_tool(std::string_view cell_id, std::string_view tool,
                                                     const json::Value& args, std::stop_token stop) const override;

 private:
  // Set at construction, then read-only.
  CellCallLimits limits_;
  net::HttpClient client_;

  mutable std::shared_mutex cells_mutex_;
  std::map<std::string, invocation::targets::CellDef, std::less<>> cells_;  // guarded by cells_mutex_
};

// A registry holding the cells `parse_cell_defs` reads from the configuration's "cells" value,
// registered in their order (entries that fail `upsert_cell` are left out).
std::shared_ptr<HttpCellsRegistry> cells_registry_from_config(const json::Value& cells, CellCallLimits limits = {});

}  // namespace corvane::cells
