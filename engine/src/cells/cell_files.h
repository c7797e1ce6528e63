#pragma once
// The two files of the cells registry in the engine home: "cells.json", one JSON array of
// cell records (written back whole after every registration; it holds the cells' credentials),
// and "cell_groups.json", one JSON array of groups (read, never written). Reading takes a file
// whole: one bad record, or text after the array, rejects the whole file with the reader's
// error. Nesting deeper than 127 levels is "recursion limit exceeded". Pure; safe from any
// thread.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "cells/cell_def.h"

namespace corvane::cells {

struct CellGroup {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> cell_ids;

  bool operator==(const CellGroup&) const = default;
};

// How deep the two files may nest, counting the top array as the first level: one less than
// the JSON layer's own limit.
inline constexpr int kCellFilesMaxDepth = 127;

// The text of cells.json: two-space indentation, every record with all twelve keys in their
// order ("auth", "cloud", "lastTest" null when absent), "[]" for no cells, no final newline.
std::string serialize_cell_defs_json(const std::vector<cells::CellDef>& cells);

// Errors are Serialization errors such as "missing field `url`", "duplicate field `type`",
// "invalid type: null, expected a boolean for field `enabled`" or "unknown variant `Bearer`,
// expected `bearer` or `header`".
Result<std::vector<cells::CellDef>> parse_cell_defs_json(std::string_view text);
Result<std::vector<CellGroup>> parse_cell_groups_json(std::string_view text);

}  // namespace corvane::cells
