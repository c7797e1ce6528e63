#pragma once
// The "## Agent cell tools" section of the planning prompt: the tools of the cells a run may
// call, one fenced block of untrusted capability data. Everything a cell serves (names,
// descriptions, cloud labels, schema property names, its id) is treated as untrusted: a tool
// whose name or description carries an instruction-override phrase is left out, fence-marker
// look-alikes are defanged, and names, labels and descriptions are bounded in length. Pure;
// safe from any thread.

#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "cells/cell_def.h"

namespace corvane::cells {

// Limits in characters (code points): a cell's or tool's name, a cloud label, a description
// (clipped, never refused, for its length).
inline constexpr std::size_t kCellNameChars = 80;
inline constexpr std::size_t kCellCloudChars = 40;
inline constexpr std::size_t kToolDescriptionChars = 160;

// The text on one line (runs of Unicode white space become one blank, none at the ends),
// clipped to its first 160 characters followed by "…" when longer.
std::string clip_tool_description(std::string_view text);

inline constexpr std::string_view kParametersWithheld = "(parameters withheld)";
// A tool may take many parameters, and the model needs every name it can be given; past this
// many characters the list stops, and says how many names it left out.
inline constexpr std::size_t kParameterListChars = 1000;

// The parameter list of a tool's input schema: the names of "properties" in byte order, each
// on one line and followed by "*" when the "required" array names it, joined by ", "; empty
// when the schema is not an object with an object "properties". Names are listed while the
// list stays within `kParameterListChars`; the rest are counted at its end ("…, … (3 more)").
// Guarded as a description is: `kParametersWithheld` in its place when it carries an
// instruction-override phrase (a fence marker is one).
std::string summarize_input_schema(const json::Value& schema);

// The section for `candidates`, the cells looked up for the caller's ids in its order (null
// for an id that names no cell). A cell is kept when it is enabled, has tools, and is not a
// write cell (`type` exactly "write") unless `include_write_cells`; the kept cells are listed
// by lower-cased name, equal names in the given order. Empty when no cell is kept.
std::string render_cell_tools_block(std::span<const cells::CellDef* const> candidates,
                                    bool include_write_cells);

}  // namespace corvane::cells
