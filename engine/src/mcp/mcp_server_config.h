#pragma once
// The MCP servers configured in `.mcp.json` files: the user's file in the engine home and the
// project's file in the workspace, merged by server name, the project's servers dropped when
// the workspace is not trusted, and each remaining entry turned into the configuration the
// transport and the registry take. An HTTP server may carry an OAuth access token found in a
// per-server token file; the token is a credential and is never logged.
//
// Files are read afresh on every call; nothing is kept. Pure apart from those reads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cells/cell_auth.h"

namespace corvane::mcp {

enum class McpConfigSource { User, Project };

// Which era of the protocol a server is spoken to in, as its entry's "era" says: "stateless"
// (no handshake), "handshake" ("initialize" first), "sse" (the old HTTP+SSE transport; also
// `"type": "sse"`); Auto when the entry says nothing: an HTTP server is probed (stateless
// first), a stdio server gets the handshake.
enum class McpEra : std::uint8_t { Auto, Stateless, Handshake, LegacySse };

struct McpStdioEntry {
  std::string command;
  std::vector<std::string> args;
  bool operator==(const McpStdioEntry&) const = default;
};
struct McpUrlEntry {
  std::string url;
  bool operator==(const McpUrlEntry&) const = default;
};

// One server after merging.
struct McpConfigEntry {
  std::string name;
  std::variant<McpStdioEntry, McpUrlEntry> kind;
  McpConfigSource source = McpConfigSource::User;
  McpEra era = McpEra::Auto;
  bool operator==(const McpConfigEntry&) const = default;
};

// Reads `.mcp.json` in `home_dir` (User), then in `project_dir` (Project); a missing,
// unreadable or malformed file counts as empty, and a server entry with a field of the wrong
// type is left out while the file's other servers count. Each of those is said once on
// standard error (the file with the line and column, or the server with the field). A project entry never takes a user entry's
// name: the user's stays, and the warning "[mcp] project server '{}' ignored: the user's
// .mcp.json already names it" says so. One file in both places counts once, as the project's.
// Sorted by name, byte by byte. Never fails.
std::vector<McpConfigEntry> load_mcp_json_servers(const std::filesystem::path& home_dir,
                                                  const std::filesystem::path& project_dir);

// The servers of `project_dir/.mcp.json` alone, as `load_mcp_json_servers` reads them (sorted by
// name; a missing or broken file gives none, said once).
std::vector<McpConfigEntry> read_project_mcp_servers(const std::filesystem::path& project_dir);

struct McpTrustFilter {
  std::vector<McpConfigEntry> kept;
  std::vector<std::string> dropped;  // names of the project entries removed, in entry order
};

// Trusted: everything stays. Otherwise every Project entry is removed and named.
McpTrustFilter drop_untrusted_project_mcp_servers(std::vector<McpConfigEntry> entries, bool trusted);

// "{server}.json" in the tokens directory.
struct OAuthToken {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_at = 0;
  // When present, the URL whose origin (scheme, host, port) alone the token may be sent to;
  // absent, it serves only the user's own entry of that name.
  std::optional<std::string> url;
  bool operator==(const OAuthToken&) const = default;
};

// None when the file is absent or unusable, or when `server` is no single file-name component.
// The file holds a credential: a symbolic link, anything but a regular file, or a file another
// user owns or may read is unusable too.
std::optional<OAuthToken> load_mcp_oauth_token(const std::filesystem::path& tokens_dir, std::string_view server);

// An HTTP server authenticates the way a cell does: a bearer token or one named header.
using McpAuth = cells::CellAuth;

struct McpServerKind {
  struct Internal {
    bool operator==(const Internal&) const = default;
  };
  struct Stdio {
    std::string command;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    McpEra era = McpEra::Auto;
    bool operator==(const Stdio&) const = default;
  };
  struct Http {
    std::string url;
    std::optional<McpAuth> auth;
    McpEra era = McpEra::Auto;
    bool operator==(const Http&) const = default;
  };
  struct Sse {
    std::string url;
    std::optional<McpAuth> auth;
    bool operator==(const Sse&) const = default;
  };
  std::variant<Internal, Stdio, Http, Sse> variant;
  bool operator==(const McpServerKind&) const = default;
};

// One server as the transport factory and the registry take it.
struct McpServerConfig {
  McpServerKind kind;
  std::string id;
  std::string label;
  std::map<std::string, std::string> env;
  bool enabled = true;
  bool builtin = false;
  // Whose file named the server: a project's server's hints never lower a tool's class.
  McpConfigSource source = McpConfigSource::User;
  bool operator==(const McpServerConfig&) const = default;
};

// Stdio {command, args, no cwd, era}, or Http {url, a bearer token from the token file when one
// reads, era} (Sse for the era LegacySse); id and label the name, the entry's source, no env,
// enabled, not built in. The token goes only where a credential may travel (https, or plain http to this machine)
// and only to the origin the token file's "url" names, or, when it names none, only to the
// user's own entry; otherwise the server starts without it, logged as "[mcp] server '{}':
// access token not sent — …" or, for a plain-http refusal, "[mcp] server '{}': access token
// not sent over plain http".
McpServerConfig mcp_server_config_from_entry(const McpConfigEntry& entry, const std::filesystem::path& tokens_dir);

}  // namespace corvane::mcp
