#include "mcp/mcp_server_config.h"

#include <limits>

#include <fmt/format.h>

#include "core/json.h"
#include "core/status_line.h"
#include "net_guard/loopback.h"
#include "net_guard/url.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"
#include "platform/safe_open.h"
#include "tools/path_confinement.h"

namespace corvane::mcp {
namespace {

namespace fs = std::filesystem;

// The name of both lists, the user's and the project's (which the file tools and the sandbox keep).
constexpr std::string_view kMcpJson = tools::kProjectMcpFile;
constexpr std::string_view kLogTarget = "corvane_engine::cli::mcp_host";

// A string member, none for an absent or null one; false when it has another type.
bool optional_string(const json::Value& object, std::string_view key, std::optional<std::string>& out) {
  const json::Value* value = json::member(object, key);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

std::optional<std::vector<std::string>> string_array(const json::Value& object, std::string_view key) {
  const json::Value* value = json::member(object, key);
  if (value == nullptr) return std::vector<std::string>{};
  if (!value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : *value) {
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.get<std::string>());
  }
  return out;
}

// The entry's era: "era" ("stateless", "handshake", "sse"), else `"type": "sse"`; none for a
// word the engine does not know, which is as wrong as a wrong type.
std::optional<McpEra> era_of(const json::Value& server) {
  std::optional<std::string> era;
  std::optional<std::string> type;
  if (!optional_string(server, "era", era) || !optional_string(server, "type", type)) return std::nullopt;
  if (!era) return type == std::optional<std::string>("sse") ? McpEra::LegacySse : McpEra::Auto;
  if (*era == "stateless") return McpEra::Stateless;
  if (*era == "handshake") return McpEra::Handshake;
  if (*era == "sse") return McpEra::LegacySse;
  return std::nullopt;
}

// One server object: its entry, none when it names neither a program nor an endpoint, or the
// fault that keeps it from starting, naming the field.
tl::expected<std::optional<McpConfigEntry>, std::string> read_server(const std::string& name, const json::Value& server,
                                                                     McpConfigSource source) {
  if (!server.is_object()) return tl::unexpected(std::string("the entry is not a JSON object"));
  std::optional<std::string> command;
  std::optional<std::string> url;
  if (!optional_string(server, "command", command)) return tl::unexpected(std::string("\"command\" is not a string"));
  if (!optional_string(server, "url", url)) return tl::unexpected(std::string("\"url\" is not a string"));
  auto args = string_array(server, "args");
  if (!args) return tl::unexpected(std::string("\"args\" is not a list of strings"));
  auto era = era_of(server);
  if (!era) return tl::unexpected(std::string("\"era\" is not \"stateless\", \"handshake\" or \"sse\""));
  if (command) return McpConfigEntry{name, McpStdioEntry{*command, std::move(*args)}, source, *era};
  if (url) return McpConfigEntry{name, McpUrlEntry{*url}, source, *era};
  return std::nullopt;  // neither a program nor an endpoint: nothing to start
}

// The servers of one file by name; none when the file is missing. A file that cannot be read
// or parsed starts none of its servers; a server entry at fault is left out alone. Both are
// said, naming the file and the line and column or the server and its field.
std::optional<std::map<std::string, McpConfigEntry>> read_mcp_json(const fs::path& path, McpConfigSource source) {
  constexpr std::string_view kNoneStart = "none of its MCP servers start";
  auto text = platform::read_file_if_exists(path);
  if (!text) {
    platform::warn_unreadable_file(path, text.error().message(), kNoneStart);
    return std::nullopt;
  }
  if (!*text) return std::nullopt;
  auto root = json::parse(**text);
  if (!root) {
    platform::warn_unreadable_file(path, root.error().message(), kNoneStart);
    return std::nullopt;
  }
  if (!root->is_object()) {
    platform::warn_unreadable_file(path, "it is not a JSON object", kNoneStart);
    return std::nullopt;
  }
  std::map<std::string, McpConfigEntry> servers;
  const json::Value* raw = json::member(*root, "mcpServers");
  if (raw == nullptr) return servers;
  if (!raw->is_object()) {
    platform::warn_unreadable_file(path, "\"mcpServers\" is not a JSON object", kNoneStart);
    return std::nullopt;
  }
  for (auto it = raw->begin(); it != raw->end(); ++it) {
    auto entry = read_server(it.key(), it.value(), source);
    if (!entry) {
      status_warning_once(fmt::format("{}: MCP server '{}' is not started: {}", path.string(), it.key(), entry.error()));
    } else if (*entry) {
      servers.insert_or_assign(it.key(), std::move(**entry));
    }
  }
  return servers;
}

std::optional<OAuthToken> read_token(const json::Value& object) {
  if (!object.is_object()) return std::nullopt;
  const json::Value* access = json::member(object, "access_token");
  const json::Value* expires = json::member(object, "expires_at");
  if (access == nullptr || !access->is_string() || expires == nullptr || !expires->is_number_integer()) {
    return std::nullopt;
  }
  if (expires->is_number_unsigned() &&
      expires->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  OAuthToken token{access->get<std::string>(), std::nullopt, expires->get<std::int64_t>(), std::nullopt};
  if (!optional_string(object, "refresh_token", token.refresh_token) || !optional_string(object, "url", token.url)) {
    return std::nullopt;
  }
  return token;
}

// A token goes only to the origin (scheme, host, port) it was saved for; a file that names
// none serves only the user's own entry of that name, never a project's that borrows it.
bool token_may_go_to(const OAuthToken& token, const McpConfigEntry& entry, const std::string& url) {
  if (!token.url) return entry.source == McpConfigSource::User;
  auto saved = net_guard::parse_url(*token.url);
  auto target = net_guard::parse_url(url);
  return saved && target && net_guard::same_origin(*saved, *target);
}

}  // namespace

std::vector<McpConfigEntry> load_mcp_json_servers(const fs::path& home_dir, const fs::path& project_dir) {
  std::map<std::string, McpConfigEntry> merged;
  // Working in the home directory, its file is the project's, read once.
  std::error_code error;
  const bool same_file = fs::equivalent(home_dir / kMcpJson, project_dir / kMcpJson, error);
  if (!same_file) {
    if (auto servers = read_mcp_json(home_dir / kMcpJson, McpConfigSource::User)) merged = std::move(*servers);
  }
  if (auto servers = read_mcp_json(project_dir / kMcpJson, McpConfigSource::Project)) {
    for (auto& [name, entry] : *servers) {
      // The server's name is also the name of its token file: a workspace must not take over
      // the user's server, its token with it.
      if (merged.contains(name)) {
        log_warn(kLogTarget,
                 fmt::format("[mcp] project server '{}' ignored: the user's .mcp.json already names it", name));
        continue;
      }
      merged.emplace(name, std::move(entry));
    }
  }
  std::vector<McpConfigEntry> entries;
  for (auto& [name, entry] : merged) entries.push_back(std::move(entry));
  return entries;
}

std::vector<McpConfigEntry> read_project_mcp_servers(const fs::path& project_dir) {
  std::vector<McpConfigEntry> entries;
  if (auto servers = read_mcp_json(project_dir / kMcpJson, McpConfigSource::Project)) {
    for (auto& [name, entry] : *servers) entries.push_back(std::move(entry));
  }
  return entries;
}

McpTrustFilter drop_untrusted_project_mcp_servers(std::vector<McpConfigEntry> entries, bool trusted) {
  McpTrustFilter filter;
  if (trusted) {
    filter.kept = std::move(entries);
    return filter;
  }
  for (auto& entry : entries) {
    if (entry.source == McpConfigSource::Project) {
      filter.dropped.push_back(entry.name);
    } else {
      filter.kept.push_back(std::move(entry));
    }
  }
  return filter;
}

std::optional<OAuthToken> load_mcp_oauth_token(const fs::path& tokens_dir, std::string_view server) {
  if (server.empty() || server == "." || server == ".." || server.find('/') != std::string_view::npos ||
      server.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  auto text = platform::read_private_file_if_exists(tokens_dir / (std::string(server) + ".json"));
  if (!text || !*text) return std::nullopt;
  auto parsed = json::parse(**text);
  if (!parsed) return std::nullopt;
  return read_token(*parsed);
}

McpServerConfig mcp_server_config_from_entry(const McpConfigEntry& entry, const fs::path& tokens_dir) {
  McpServerConfig config;
  config.id = entry.name;
  config.label = entry.name;
  config.source = entry.source;
  if (const auto* stdio = std::get_if<McpStdioEntry>(&entry.kind)) {
    config.kind.variant = McpServerKind::Stdio{stdio->command, stdio->args, std::nullopt, entry.era};
  } else {
    McpServerKind::Http http{std::get<McpUrlEntry>(entry.kind).url, std::nullopt, entry.era};
    auto token = load_mcp_oauth_token(tokens_dir, entry.name);
    if (token && !token_may_go_to(*token, entry, http.url)) {
      log_warn(kLogTarget, fmt::format("[mcp] server '{}': access token not sent \xe2\x80\x94 {}", entry.name,
                                       token->url ? "its token file was saved for another origin"
                                                  : "its token file names no origin and the server is the project's"));
      token.reset();
    }
    if (token && !net_guard::may_carry_credentials(http.url)) {
      log_warn(kLogTarget, fmt::format("[mcp] server '{}': access token not sent over plain http", entry.name));
      token.reset();
    }
    if (token) http.auth = McpAuth{McpAuth::Bearer{std::move(token->access_token)}};
    if (http.era == McpEra::LegacySse) {
      config.kind.variant = McpServerKind::Sse{std::move(http.url), std::move(http.auth)};
    } else {
      config.kind.variant = std::move(http);
    }
  }
  return config;
}

}  // namespace corvane::mcp
