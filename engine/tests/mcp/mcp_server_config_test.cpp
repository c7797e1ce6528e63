// `.mcp.json` reading and merging, the trust filter, token files and server configurations.

#include "mcp/mcp_server_config.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/status_line.h"
#include "support/temp_dir.h"

namespace corvane::mcp {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> describe(const std::vector<McpConfigEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    // Whatever is not stdio is read as a url entry; std::get throws if the variant ever holds a
    // third kind, so a new kind must be added here too.
    std::string kind = std::holds_alternative<McpStdioEntry>(entry.kind)
                           ? "stdio:" + std::get<McpStdioEntry>(entry.kind).command
                           : "url:" + std::get<McpUrlEntry>(entry.kind).url;
    // Only name, command or url, and source go into the text. Arguments and era do not, so a test
    // that depends on those has to compare them itself.
    out.push_back(entry.name + "=" + kind + (entry.source == McpConfigSource::User ? "@user" : "@project"));
  }
  return out;
}

TEST(McpServerConfig, FilesMergeByName) {
  struct Case {
    const char* name;
    // Without a value the file is not written at all, which is a different case from a file that
    // is there but unusable.
    std::optional<std::string> home;
    std::optional<std::string> project;
    std::vector<std::string> entries;
  };
  // Worked through: "B" (0x42) comes before "a" (0x61), and having both a command and a url it
  // becomes stdio. In the shared-name case the home file gives mine and shared, the project file
  // shared and theirs; the result holds three entries, and shared keeps the user's command
  // although the project offers a url. A malformed home file costs only its own servers: the
  // project's "p" still loads.
  const Case cases[] = {
      {"neither file", std::nullopt, std::nullopt, {}},
      {"both kinds, byte order of names",
       R"({"mcpServers": {"a": {"url": "https://a.example", "args": ["x"]}, "B": {"command": "b", "url": "https://b"}}})",
       std::nullopt,
       {"B=stdio:b@user", "a=url:https://a.example@user"}},
      {"neither command nor url, ignored members",
       R"({"mcpServers": {"empty": {"env": {"K": "V"}, "cwd": "/x"}, "ok": {"command": "ok", "cwd": "/x", "env": {}}}, "other": 1})",
       std::nullopt,
       {"ok=stdio:ok@user"}},
      {"a project entry never takes a user entry's name",
       R"({"mcpServers": {"shared": {"command": "user"}, "mine": {"command": "mine"}}})",
       R"({"mcpServers": {"shared": {"url": "https://project"}, "theirs": {"command": "t"}}})",
       {"mine=stdio:mine@user", "shared=stdio:user@user", "theirs=stdio:t@project"}},
      {"null mcpServers makes the file malformed", R"({"mcpServers": null})",
       R"({"mcpServers": {"p": {"command": "p"}}})", {"p=stdio:p@project"}},
      {"a wrong member type leaves out that server alone",
       R"({"mcpServers": {"good": {"command": "g"}, "bad": {"args": "x", "command": "b"}}})", std::nullopt,
       {"good=stdio:g@user"}},
      {"a repeated member makes the file malformed",
       R"({"mcpServers": {"dup": {"command": "a", "command": "b"}}})", std::nullopt, {}},
      {"trailing text makes the file malformed", R"({"mcpServers": {"t": {"command": "t"}}} x)", std::nullopt, {}},
      {"null command falls back to the url", R"({"mcpServers": {"n": {"command": null, "url": "https://n"}}})",
       std::nullopt, {"n=url:https://n@user"}},
  };
  for (const auto& c : cases) {
    testing::TempDir home, project;
    if (c.home) testing::write_text(home / ".mcp.json", *c.home);
    if (c.project) testing::write_text(project / ".mcp.json", *c.project);
    // The home directory goes first and the project second; that position alone decides between
    // "@user" and "@project".
    EXPECT_EQ(describe(load_mcp_json_servers(home.path(), project.path())), c.entries) << c.name;
  }
}

// Whatever of a file cannot be used is said once: a file that does not parse by its line and
// column, a server entry at fault by its name and field, while the file's valid servers start.
TEST(McpServerConfig, EveryUnusableFileOrServerIsSaid) {
  struct Case {
    const char* name;
    std::string file;
    // The servers that must still load from the same file in spite of the warning.
    std::vector<std::string> entries;
    std::vector<std::string> said;  // pieces of the one warning, after the file's path
  };
  // The cases separate two sizes of damage. A syntax error or a wrong top-level shape loses the
  // whole file, so no entries are expected; a wrong member type loses one server, so "ok" loads
  // beside "five", whose command is the number 5. The last two texts are valid JSON of the wrong
  // shape, which is why their expected pieces give a reason and no line or column.
  const Case cases[] = {
      {"a trailing comma", "{\"mcpServers\": {\"a\": {\"command\": \"a\"},}}", {},
       {" could not be read (", " at line 1 column ", "); none of its MCP servers start"}},
      {"a command that is a number beside a valid server",
       R"({"mcpServers": {"ok": {"command": "ok"}, "five": {"command": 5}}})", {"ok=stdio:ok@user"},
       {": MCP server 'five' is not started: \"command\" is not a string"}},
      {"a url that is a list", R"({"mcpServers": {"u": {"url": ["x"]}, "v": {"url": "https://v"}}})",
       {"v=url:https://v@user"}, {": MCP server 'u' is not started: \"url\" is not a string"}},
      {"args that are not strings", R"({"mcpServers": {"g": {"command": "g", "args": [1]}}})", {},
       {": MCP server 'g' is not started: \"args\" is not a list of strings"}},
      {"a server that is not an object", R"({"mcpServers": {"s": "go"}})", {},
       {": MCP server 's' is not started: the entry is not a JSON object"}},
      {"mcpServers null", R"({"mcpServers": null})", {}, {" could not be read (\"mcpServers\" is not a JSON object)"}},
      {"a top level that is a list", "[]", {}, {" could not be read (it is not a JSON object)"}},
  };
  for (const auto& c : cases) {
    testing::TempDir home, project;
    testing::write_text(home / ".mcp.json", c.file);
    // Opened before the load, because the warning is raised while the file is being read.
    ScopedStatusCapture status;
    EXPECT_EQ(describe(load_mcp_json_servers(home.path(), project.path())), c.entries) << c.name;
    const auto lines = status.lines();
    // Exactly one line also shows that the project's absent file is passed over in silence. It is
    // an ASSERT because lines[0] is read below.
    ASSERT_EQ(lines.size(), 1u) << c.name << ::testing::PrintToString(lines);
    // The full path is checked because two files are read on each load, and the user must be told
    // which one to mend.
    const std::string start = "corvane: " + (home / ".mcp.json").string();
    EXPECT_NE(lines[0].find(start), std::string::npos) << c.name << ": " << lines[0];
    // Each piece is searched for on its own, so the wording between them, such as the parser's
    // reason or the column number, is left open.
    for (const auto& piece : c.said) EXPECT_NE(lines[0].find(piece), std::string::npos) << c.name << ": " << lines[0];
  }
}

// When home and project are one directory, a single file plays both parts. The stricter reading
// wins: its servers are the project's, so they need trust before they start.
TEST(McpServerConfig, SameDirectoryCountsAsProject) {
  testing::TempDir dir;
  testing::write_text(dir / ".mcp.json", R"({"mcpServers": {"x": {"command": "x"}}})");
  auto entries = load_mcp_json_servers(dir.path(), dir.path());
  // One entry, not two: the file is not merged with itself.
  EXPECT_EQ(describe(entries), (std::vector<std::string>{"x=stdio:x@project"}));
  // Were the entry marked as the user's, the filter would keep it here even though the directory
  // is not trusted.
  auto filtered = drop_untrusted_project_mcp_servers(entries, false);
  EXPECT_TRUE(filtered.kept.empty());
  EXPECT_EQ(filtered.dropped, (std::vector<std::string>{"x"}));
}

TEST(McpServerConfig, TrustFilter) {
  std::vector<McpConfigEntry> entries = {{"a", McpStdioEntry{"a", {}}, McpConfigSource::Project},
                                         {"b", McpStdioEntry{"b", {}}, McpConfigSource::User},
                                         {"c", McpUrlEntry{"https://c"}, McpConfigSource::Project}};
  auto trusted = drop_untrusted_project_mcp_servers(entries, true);
  // With trust the list comes back equal to the input, in its order and with both sources.
  EXPECT_EQ(trusted.kept, entries);
  EXPECT_TRUE(trusted.dropped.empty());
  auto untrusted = drop_untrusted_project_mcp_servers(entries, false);
  // The user's entry stays whatever the trust. The project's two go, one stdio and one url, and
  // are reported by name in the order they were given.
  EXPECT_EQ(untrusted.kept, (std::vector<McpConfigEntry>{entries[1]}));
  EXPECT_EQ(untrusted.dropped, (std::vector<std::string>{"a", "c"}));
}

// A token file as the engine's user keeps one: readable by its owner alone.
void write_token(const fs::path& path, const std::string& content, fs::perms perms = fs::perms::owner_read |
                                                                                       fs::perms::owner_write) {
  testing::write_text(path, content);
  // By default fs::permissions replaces the mode bits, so the file ends up with exactly these
  // whatever the umask left at creation.
  fs::permissions(path, perms);
}

TEST(McpServerConfig, TokenFilesAndServerConfigurations) {
  testing::TempDir tokens;
  // A negative expires_at is accepted and handed on as it is: loading does not judge whether a
  // token has expired. The null refresh_token reads as absent.
  write_token(tokens / "good.json", R"({"access_token": "at-1", "expires_at": -5, "refresh_token": null})");
  write_token(tokens / "no-expiry.json", R"({"access_token": "at-2"})");
  write_token(tokens / "bad-type.json", R"({"access_token": 7, "expires_at": 1})");
  // The name an empty server name would lead to. The file exists, holds a complete token and has
  // the right mode, so refusing "" below cannot be put down to a missing file.
  write_token(tokens / ".json", R"({"access_token": "dot", "expires_at": 1})");
  // Complete in content; only the group's read bit sets it apart from a file that loads.
  write_token(tokens / "shared.json", R"({"access_token": "at-3", "expires_at": 1})",
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The target loads under its own name, so it is the link itself that is refused.
  fs::create_symlink(tokens / "good.json", tokens / "linked.json");
  // The url member is optional, as good.json shows, but one of the wrong type spoils the whole
  // token.
  write_token(tokens / "bad-url.json", R"({"access_token": "at-4", "expires_at": 1, "url": 5})");

  EXPECT_EQ(load_mcp_oauth_token(tokens.path(), "good"), (OAuthToken{"at-1", std::nullopt, -5, std::nullopt}));
  for (const char* name : {"no-expiry", "bad-type", "missing", "", ".", "..", "sub/good", "shared", "linked",
                           "bad-url"}) {
    EXPECT_FALSE(load_mcp_oauth_token(tokens.path(), name)) << name;
  }

  // The token is looked up by the entry's name, here good.json. That file names no origin, which
  // is enough for an entry of the user's over https.
  McpServerConfig http = mcp_server_config_from_entry({"good", McpUrlEntry{"https://g"}, McpConfigSource::User},
                                                      tokens.path());
  EXPECT_EQ(http.kind.variant, (McpServerKind{McpServerKind::Http{"https://g", McpAuth{McpAuth::Bearer{"at-1"}}}}.variant));
  EXPECT_EQ(http.id, "good");
  EXPECT_EQ(http.label, "good");
  EXPECT_TRUE(http.enabled);
  EXPECT_FALSE(http.builtin);

  // The file no-expiry.json exists but does not load. The server still gets its configuration,
  // only without authentication; a bad token file does not stop it.
  McpServerConfig unauthorised = mcp_server_config_from_entry(
      {"no-expiry", McpUrlEntry{"https://n"}, McpConfigSource::User}, tokens.path());
  EXPECT_EQ(unauthorised.kind.variant, (McpServerKind{McpServerKind::Http{"https://n", std::nullopt}}.variant));

  McpServerConfig stdio = mcp_server_config_from_entry(
      {"s", McpStdioEntry{"run", {"-v"}}, McpConfigSource::Project}, tokens.path());
  EXPECT_EQ(stdio.kind.variant, (McpServerKind{McpServerKind::Stdio{"run", {"-v"}, std::nullopt}}.variant));
  EXPECT_TRUE(stdio.env.empty());
}

TEST(McpServerConfig, TheEraOfEachServer) {
  testing::TempDir home;
  testing::TempDir project;
  // The old transport can be asked for in two ways, by "type" or by "era", and both give
  // LegacySse. Naming neither gives Auto, and a stdio server may carry an era as well as one with
  // a url.
  testing::write_text(home / ".mcp.json", R"({"mcpServers": {
      "auto": {"url": "https://a"},
      "flat": {"url": "https://f", "era": "stateless"},
      "hand": {"url": "https://h", "era": "handshake"},
      "old": {"url": "https://o/sse", "type": "sse"},
      "olds": {"url": "https://p/sse", "era": "sse"},
      "pipe": {"command": "srv", "era": "stateless"}}})");
  std::map<std::string, McpEra> eras;
  for (const auto& entry : load_mcp_json_servers(home.path(), project.path())) eras[entry.name] = entry.era;
  EXPECT_EQ(eras, (std::map<std::string, McpEra>{{"auto", McpEra::Auto},
                                                 {"flat", McpEra::Stateless},
                                                 {"hand", McpEra::Handshake},
                                                 {"old", McpEra::LegacySse},
                                                 {"olds", McpEra::LegacySse},
                                                 {"pipe", McpEra::Stateless}}));
  // This directory is never created, so the lookup finds no token and the configuration is
  // expected without one.
  const fs::path no_tokens = home / "tokens";
  // The era chooses the kind here: the same sort of url entry gives Sse under LegacySse and Http
  // when no era is set. For stdio, below, the kind stays and the era is stored in it.
  EXPECT_EQ(mcp_server_config_from_entry({"old", McpUrlEntry{"https://o/sse"}, McpConfigSource::User, McpEra::LegacySse},
                                         no_tokens)
                .kind.variant,
            (McpServerKind{McpServerKind::Sse{"https://o/sse", std::nullopt}}.variant));
  EXPECT_EQ(mcp_server_config_from_entry({"pipe", McpStdioEntry{"srv", {}}, McpConfigSource::User, McpEra::Stateless},
                                         no_tokens)
                .kind.variant,
            (McpServerKind{McpServerKind::Stdio{"srv", {}, std::nullopt, McpEra::Stateless}}.variant));

  // A word the engine does not know is as wrong as a wrong type.
  testing::write_text(home / ".mcp.json", R"({"mcpServers": {"x": {"url": "https://x", "era": "future"}}})");
  // The server is left out altogether instead of falling back to Auto.
  EXPECT_TRUE(load_mcp_json_servers(home.path(), project.path()).empty());
}

// A token goes only to the origin its file was saved for; a file that names none serves only
// the user's own entry, never a project's server that borrows the name; and never over plain
// http to another machine.
TEST(McpServerConfig, TokenGoesOnlyWhereACredentialMayTravel) {
  testing::TempDir tokens;
  write_token(tokens / "srv.json", R"({"access_token": "at-1", "expires_at": 1})");
  write_token(tokens / "pinned.json", R"({"access_token": "at-2", "expires_at": 1, "url": "https://a.example/mcp"})");
  const auto user = McpConfigSource::User, project = McpConfigSource::Project;
  const std::string plain_http = "access token not sent over plain http";
  const std::string no_origin = "access token not sent \xe2\x80\x94 its token file names no origin and the server is the project's";
  const std::string other_origin = "access token not sent \xe2\x80\x94 its token file was saved for another origin";
  struct Case {
    const char* name;
    const char* url;
    McpConfigSource source;
    bool sent;
    std::string warning;  // after "[mcp] server '{name}': "
  };
  const Case cases[] = {
      {"srv", "https://remote.example/mcp", user, true, ""},
      {"srv", "http://127.0.0.1:8080/mcp", user, true, ""},
      {"srv", "http://localhost/mcp", user, true, ""},
      {"srv", "http://remote.example/mcp", user, false, plain_http},
      {"srv", "https://evil.example/gh", project, false, no_origin},
      {"pinned", "https://a.example/mcp", user, true, ""},
      {"pinned", "https://a.example:443/other", project, true, ""},
      {"pinned", "https://a.example:8443/mcp", user, false, other_origin},
      {"pinned", "http://a.example/mcp", user, false, other_origin},
      {"pinned", "https://b.example/mcp", user, false, other_origin},
      {"pinned", "https://evil.example/gh", project, false, other_origin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.url);
    ScopedLogCapture logs;
    McpServerConfig config = mcp_server_config_from_entry({c.name, McpUrlEntry{c.url}, c.source}, tokens.path());
    // std::get throws for another kind, so a withheld token must still leave an Http configuration
    // behind.
    const auto& http = std::get<McpServerKind::Http>(config.kind.variant);
    EXPECT_EQ(http.auth.has_value(), c.sent);
    std::vector<std::string> messages;
    for (const auto& entry : logs.entries()) messages.push_back(entry.message);
    // Comparing the whole list demands silence when the token is sent and one warning when it is
    // not. The full text is fixed, so the token itself cannot slip into the log line.
    EXPECT_EQ(messages, c.warning.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{fmt::format("[mcp] server '{}': {}", c.name, c.warning)});
  }
}

}  // namespace
}  // namespace corvane::mcp
