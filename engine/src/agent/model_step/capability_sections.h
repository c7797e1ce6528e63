#pragma once
// The capability sections of the supervisor prompt: the tools a run may reach beyond the
// core workers (connected MCP servers, agent cells, catalogued connectors) and media
// generation through an external provider. Names and descriptions come from outside the
// engine, so each list is fenced as untrusted capability data and defanged inside, so the
// fence cannot be closed or reopened from within. A section with nothing to show is left out.
//
// The builders read the MCP catalogue and the cell registry under their own locks (one at a
// time) and write nothing; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cells/cell_def.h"

namespace corvane::cells {
class CellsRegistry;
struct ConnectorRegistry;
}  // namespace corvane::cells
namespace corvane::mcp {
class McpHost;
}

namespace corvane::agent::model_step {

inline constexpr std::size_t kPromptCellLimit = 24;
// MCP tools listed in the prompt; beyond it the ones most relevant to the task are listed.
inline constexpr std::size_t kPromptMcpToolLimit = 48;

// The closing line of every untrusted-data fence.
inline constexpr std::string_view kEndUntrustedFence = "[END UNTRUSTED CAPABILITY DATA]";

// "\n\n[BEGIN UNTRUSTED CAPABILITY DATA — connected MCP server tools; …]\n", one
// "- {server}::{tool}({parameters})  →  {description}\n" per listed tool (the parameters as
// the cells show theirs; the description on one line, clipped like a cell tool's, "(description
// withheld)" when it carries an override phrase), and the closing line; empty when the
// catalogue is. With more than 48 tools, the 48 most relevant to `task` are listed (equal
// relevance in catalogue order) and one line says how many were left out and how to call them.
std::string render_mcp_tools_section(const mcp::McpHost& host, std::string_view task);

// All ids when there are 24 cells or fewer; else the 24 most relevant to the task (equal
// relevance keeps the given order).
std::vector<std::string> select_prompt_cells(const std::vector<cells::CellDef>& cells,
                                             std::string_view task);

// "\n\n" and the registry's rendering of the offered cells: the thread's stored selection when
// `thread_id` has one, else `select_prompt_cells` over every cell; empty when it renders none.
std::string render_cell_tools_section(const cells::CellsRegistry& registry,
                                      const std::optional<std::string>& thread_id, std::string_view task,
                                      bool execution_context);

// The fenced "- connector.{slug}.{tool}" lines of the available connectors; empty when none
// is available (a list of tool-less connectors still gives the two fence lines).
std::string render_connector_tools_section(const cells::ConnectorRegistry& connectors);

// The media generation text when `CORVANE_MEDIA_ENDPOINT` is set and not blank; else empty.
std::string render_media_section();

}  // namespace corvane::agent::model_step
