#pragma once
// Cells: the remote agent cells the engine knows, kept by id, and the HTTP call of one cell
// tool. Tier 7: it may include its own tier and every lower one.
//
// `HttpCellsRegistry`: the engine's one registry of cells. Boot sets its base directory (the
// engine home), loads "cells.json" and "cell_groups.json" from it, adds the configuration's
// cells and hands it to the cell target. Every registration writes all cells back to
// "cells.json" through a temporary file created 0600 beside it and renamed over it: the file
// holds the cells' credentials, and a crash must never leave half of it. It calls a cell's tool with
// one HTTP POST through its own client, adding the cell's credential and static parameters,
// and reads at most `max_body_bytes` of the reply. A credential never goes over plain http to
// a host other than this machine.
//
// Shared by every invocation task: the cell map is guarded by its reader-writer lock, held
// only to copy; no lock is held while a request runs. The groups and the base directory have
// locks of their own; at most one lock is held at a time.

#include <chrono>
#include <filesystem>
#include <cstddef>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "cells/cell_files.h"
#include "core/error.h"
#include "core/json.h"
#include "cells/cells_registry.h"
#include "net/http_client.h"

namespace corvane::cells {

struct CellCallLimits {
  // The whole exchange, body included.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  std::size_t max_body_bytes = 8u * 1024 * 1024;
};

class HttpCellsRegistry final : public cells::CellsRegistry {
 public:
  explicit HttpCellsRegistry(CellCallLimits limits = {}, net::HttpClient client = net::HttpClient());

  // Where "cells.json" and "cell_groups.json" live; none (the default) reads and writes nothing.
  void set_cells_base_dir(std::filesystem::path dir);
  std::optional<std::filesystem::path> cells_base_dir() const;

  // Adds the cells and groups of the two files, each file read whole and never through a
  // symbolic link: a missing or unreadable file is skipped silently, a malformed one with the
  // warning "[cells] parse {file}: {error}" and nothing of it used. A later record of an id
  // replaces an earlier one. A malformed "cells.json" is then moved aside
  // ("cells.json.corrupt", numbered when taken) with a warning naming it, so the next save
  // cannot overwrite the user's text; when it cannot be moved, no save writes until the base
  // directory is set again. Never fails.
  void load_cells_registry();

  // Registers `cell` under its id, replacing any cell with that id, then saves. Validation
  // errors "cell id is required", "cell name is required", "cell url is required" (each blank
  // after trimming, tested in that order) change nothing; a failed save leaves the cell
  // registered and is returned.
  Result<void> upsert_cell(cells::CellDef cell);
  // `upsert_cell` for a cell of the published configuration, whose record never carries
  // environment variables, static parameters, their values or a last test: those of the cell
  // already registered under its id (read from "cells.json") are kept where it has none.
  Result<void> upsert_published_cell(cells::CellDef cell);

  // Replaces "cells.json" with every registered cell: "create cells dir: {}" or "write {}: {}";
  // "save cells: {}" while an unreadable file could not be moved aside. Without a base
  // directory it writes nothing and succeeds.
  Result<void> save_cells() const;

  std::vector<CellGroup> list_cell_groups() const;

  std::vector<cells::CellDef> list_cells() const override;
  std::optional<cells::CellDef> get_cell(std::string_view id) const override;
  // No thread keeps a cell selection yet: always none.
  std::optional<std::vector<std::string>> thread_cell_selection(std::string_view) const override {
    return std::nullopt;
  }
  // `render_cell_tools_block` over the cells registered under exactly the given ids, in their
  // order (an id given twice lists its cell twice). The read lock is held for this one text, so
  // a registration waits at most that long; an empty id list takes no lock.
  std::string render_agent_cell_tools(const std::vector<std::string>& cell_ids,
                                      bool include_write_cells) const override;
  cells::CellCallResult call_cell_tool(std::string_view cell_id, std::string_view tool,
                                                     const json::Value& args, std::stop_token stop) const override;

 private:
  // Set at construction, then read-only.
  CellCallLimits limits_;
  net::HttpClient client_;

  mutable std::shared_mutex cells_mutex_;
  std::map<std::string, cells::CellDef, std::less<>> cells_;  // guarded by cells_mutex_
  mutable std::shared_mutex groups_mutex_;
  std::map<std::string, CellGroup, std::less<>> groups_;  // guarded by groups_mutex_
  mutable std::shared_mutex base_dir_mutex_;
  std::optional<std::filesystem::path> base_dir_;  // guarded by base_dir_mutex_
  // Why saving must not write: a malformed cells.json stayed in place. Guarded by base_dir_mutex_.
  std::optional<std::string> save_blocked_;

  // Moves a malformed cells.json aside, or blocks saving when it cannot be moved.
  void keep_unreadable_file_aside(const std::filesystem::path& path);
};

// An empty registry with no base directory.
std::shared_ptr<HttpCellsRegistry> new_cells_registry();

// A registry holding the cells `parse_cell_defs` reads from the configuration's "cells" value,
// registered in their order (entries that fail `upsert_cell` are left out).
std::shared_ptr<HttpCellsRegistry> cells_registry_from_config(const json::Value& cells, CellCallLimits limits = {});

}  // namespace corvane::cells
