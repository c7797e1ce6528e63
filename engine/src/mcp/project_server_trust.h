#pragma once
// What trusting a workspace means for its own MCP servers: the servers its `.mcp.json` names
// when the user trusts it are recorded with the trust (a digest of each entry), and at boot
// only those start. A server added or changed afterwards, whoever wrote the file, waits until
// the user trusts the folder again. Reads the trust store and the project's file afresh on
// every call; safe from any thread.

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "mcp/mcp_server_config.h"

namespace corvane::config {
struct TrustStore;
}

namespace corvane::mcp {

// The digest of one entry as it would start (name, program and arguments or endpoint, era):
// 64 lower-case hex digits.
std::string mcp_entry_digest(const McpConfigEntry& entry);

// Records in `store` the project servers `workspace/.mcp.json` names now, replacing what was
// recorded for the workspace before.
void record_project_mcp_servers(config::TrustStore& store, const std::filesystem::path& workspace);

// Trusts `workspace` as the user does (`/trust add`, a yes to the directory question): adds it
// to the trust store, records its project servers as they are now, and saves the store.
Result<void> trust_workspace(const std::filesystem::path& workspace);

// Keeps the user's servers and the project servers whose entries are the ones recorded for
// `workspace` when it was trusted; `dropped` names the others (new or changed since).
McpTrustFilter drop_unrecorded_project_mcp_servers(std::vector<McpConfigEntry> entries,
                                                   const config::TrustStore& store,
                                                   const std::filesystem::path& workspace);

}  // namespace corvane::mcp
