/*
 * Ties a workspace's project MCP servers to the state they had when the user trusted it. Trusting
 * hashes each entry into a name-to-digest map, stored under the workspace's path; filtering hashes
 * the entries it is given again and compares. Both sides must use the same digest function and
 * path key, or recorded servers stop matching.
 */
#include "mcp/project_server_trust.h"

#include "config/trust_store.h"
#include "core/digest.h"
#include "core/json.h"

namespace corvane::mcp {
namespace {

// These words are hashed into stored digests, so changing one makes recorded entries of that era
// count as changed.
std::string_view era_word(McpEra era) {
  switch (era) {
    case McpEra::Auto: return "auto";
    case McpEra::Stateless: return "stateless";
    case McpEra::Handshake: return "handshake";
    case McpEra::LegacySse: return "sse";
  }
  return "auto";
}

}  // namespace

std::string mcp_entry_digest(const McpConfigEntry& entry) {
  json::Value fields = json::Value::array({entry.name, std::string(era_word(entry.era))});
  if (const auto* stdio = std::get_if<McpStdioEntry>(&entry.kind)) {
    fields.push_back("command");
    fields.push_back(stdio->command);
    // The arguments go in as one nested array, so their boundaries count: ["a b"] and ["a", "b"]
    // give different digests.
    fields.push_back(stdio->args);
  } else if (const auto* url = std::get_if<McpUrlEntry>(&entry.kind)) {
    fields.push_back("url");
    fields.push_back(url->url);
  }
  return sha256_hex(json::to_compact(fields));
}

void record_project_mcp_servers(config::TrustStore& store, const std::filesystem::path& workspace) {
  std::map<std::string, std::string> recorded;
  for (const McpConfigEntry& entry : read_project_mcp_servers(workspace)) {
    // With a repeated name the first entry wins; a later one with other content will not match
    // this digest.
    recorded.emplace(entry.name, mcp_entry_digest(entry));
  }
  store.project_mcp_servers[config::trust_store_path(workspace.string())] = std::move(recorded);
}

Result<void> trust_workspace(const std::filesystem::path& workspace) {
  config::TrustStore store = config::load_trust_store();
  config::add_trusted_dir(store, workspace.string());
  record_project_mcp_servers(store, workspace);
  return config::save_trust_store(store);
}

McpTrustFilter drop_unrecorded_project_mcp_servers(std::vector<McpConfigEntry> entries,
                                                   const config::TrustStore& store,
                                                   const std::filesystem::path& workspace) {
  // Without a record for the workspace, its project entries are all dropped and only the user's
  // stay.
  const auto found = store.project_mcp_servers.find(config::trust_store_path(workspace.string()));
  McpTrustFilter filter;
  for (auto& entry : entries) {
    bool recorded = false;
    if (entry.source == McpConfigSource::User) {
      recorded = true;
    } else if (found != store.project_mcp_servers.end()) {
      const auto digest = found->second.find(entry.name);
      recorded = digest != found->second.end() && digest->second == mcp_entry_digest(entry);
    }
    if (recorded) {
      filter.kept.push_back(std::move(entry));
    } else {
      filter.dropped.push_back(entry.name);
    }
  }
  return filter;
}

}  // namespace corvane::mcp
