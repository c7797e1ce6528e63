// The boot's connectors section over a temporary home and workspace: which MCP servers start,
// the cells it registers and writes back, the connectors of the cached configuration, and the
// issued scope it installs.

#include "serve/boot/gateway_phase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cells/cell_files.h"
#include "cells/http_cells_registry.h"
#include "config/trust_store.h"
#include "mcp/project_server_trust.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "invocation/grant/served_admission.h"
#include "cells/cell_target.h"
#include "cells/connector_catalogue.h"
#include "cells/connector_target.h"
#include "mcp/mcp_target.h"
#include "mcp/mcp_services.h"
#include "support/build_paths.h"
#include "support/mcp_reference_peers.h"
#include "published_config/config_cache.h"
#include "published_config/config_document.h"
#include "support/temp_dir.h"

namespace corvane::serve::boot {
namespace {

namespace fs = std::filesystem;
using invocation::grant::AdmissionAnswer;
using invocation::grant::check_served_admission;
using invocation::TargetKind;

// Moves the whole process into a directory and back out on destruction. run_connectors_section
// takes no workspace argument, so the tests choose the workspace through the current directory.
class ConnectorsCurrentDir {
 public:
  // The old directory is read in the initializer list, before the body changes it; read any later,
  // it would be the new one and the destructor would restore nothing.
  explicit ConnectorsCurrentDir(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~ConnectorsCurrentDir() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// Writes one server per name, with "mcp-" put before the name as its command: {"db"} gives
// {"mcpServers":{"db":{"command":"mcp-db"}}}. The scenarios expect these commands to fail at
// start, so no such program may be on the path.
std::string mcp_json(std::initializer_list<const char*> names) {
  json::Value servers = json::Value::object();
  for (const char* name : names) servers[name] = {{"command", "mcp-" + std::string(name)}};
  return json::to_compact(json::Value{{"mcpServers", servers}});
}

// With with_url false the record has no "url" key at all, and the section leaves such a cell out:
// the scenario that serves a, b, c and no-url expects "3 from config".
json::Value cell(const std::string& id, bool with_url = true) {
  json::Value out{{"id", id}, {"name", "Cell " + id}};
  if (with_url) out["url"] = "https://cells.example/" + id;
  return out;
}

json::Value connector(const std::string& id, const std::string& url) {
  return {{"id", id},
          {"slug", id},
          {"name", id},
          {"version", "1"},
          {"transport", {{"kind", "remote"}, {"url", url}}},
          {"sandboxTier", "tier2Jail"}};
}

// One boot, with its inputs first and its expected effects after them. The status lines are
// compared as a whole and in order, while the last two lists are names put to the admission check,
// not a full list of what is in scope.
struct Scenario {
  const char* name;
  std::optional<std::string> home_mcp;
  std::optional<std::string> workspace_mcp;
  bool trusted = false;
  std::optional<json::Value> served_cells;  // none: no configuration served
  // A null Value still counts as a cached configuration: the section then gets a ResolvedConfig
  // whose connectors are null, not a null pointer. The three-cells scenario uses this.
  std::optional<json::Value> cached_connectors;  // none: no cached configuration
  std::vector<std::string> lines;
  // Must be listed in alphabetical order, because the collected names are sorted before the
  // comparison.
  std::vector<std::string> failed_servers;  // the start-up warnings, by server
  std::vector<std::string> admitted_mcp;
  std::vector<std::string> refused_mcp;
};

// Member order matters here. The home directory has to exist before the variable that holds its
// path, and cwd comes last so that it is destroyed first, which takes the process out of the
// workspace before that directory object goes.
class HubConnectors : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::TempDir workspace;
  ScopedEnv home_variable{"CORVANE_HOME", home.path().string()};
  ScopedEnv tokens{"CORVANE_MCP_TOKENS_DIR", std::nullopt};
  ConnectorsCurrentDir cwd{workspace.path()};
};

// Runs the section once per scenario inside one fixture, so files and process-wide state carry
// over between rounds unless they are cleared or replaced.
TEST_F(HubConnectors, ScenariosPrintAndAdmit) {
  // The counts that follow this prefix are of connectors in scope, not of running ones. In the
  // trusted case one home server and two workspace servers give mcp=3, although all three fail to
  // start.
  const std::string issued = "corvane: issued scope (floor:authz authority) — ";
  const Scenario scenarios[] = {
      {"untrusted workspace",
       mcp_json({"notes"}),
       mcp_json({"db", "fs"}),
       false,
       std::nullopt,
       std::nullopt,
       {"corvane: SECURITY — skipped 2 project-sourced MCP server(s) in an untrusted workspace (db, fs). Run `/trust` "
        "to allow this directory to auto-start its .mcp.json servers.",
        issued + "mcp=1 cells=0 connectors=0"},
       {"notes"},
       {"notes"},
       {"db", "fs"}},
      {"trusted workspace",
       mcp_json({"notes"}),
       mcp_json({"db", "fs"}),
       true,
       std::nullopt,
       std::nullopt,
       {issued + "mcp=3 cells=0 connectors=0"},
       {"db", "fs", "notes"},
       {"db", "fs", "notes"},
       {"other"}},
      {"no mcp files", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt,
       {issued + "mcp=0 cells=0 connectors=0"}, {}, {}, {"notes"}},
      {"one server, three cells",
       mcp_json({"notes"}),
       std::nullopt,
       false,
       json::Value::array({cell("a"), cell("b"), cell("c"), cell("no-url", false)}),
       json::Value(),
       {"corvane: cells registry — 3 from config", issued + "mcp=1 cells=3 connectors=0"},
       {"notes"},
       {"notes"},
       {}},
      {"cached connectors",
       std::nullopt,
       std::nullopt,
       false,
       json::Value::array(),
       json::Value{{"version", 1},
                   {"connectors", json::Value::array({connector("tickets", "https://t.example"),
                                                      connector("local", "http://127.0.0.1:9")})}},
       {"corvane: connectors registry — 1 admitted, 1 rejected (sandbox-only)", issued + "mcp=0 cells=0 connectors=1"},
       {},
       {},
       {}},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    // Clears what the round before left behind; fs::remove just returns false when a file is
    // absent. Without the removal of trust.json, the trust given in the second scenario would
    // still hold in the later ones.
    fs::remove(home / ".mcp.json");
    fs::remove(workspace / ".mcp.json");
    fs::remove(home / "trust.json");
    fs::remove(home / "cells.json");
    fs::remove(published_config::config_cache_path());
    if (s.home_mcp) testing::write_text(home / ".mcp.json", *s.home_mcp);
    if (s.workspace_mcp) testing::write_text(workspace / ".mcp.json", *s.workspace_mcp);
    // Trusted as the user trusts a folder: with its project servers as they are.
    if (s.trusted) {
      // Has to come after the workspace .mcp.json is written, since trust is given for the servers
      // that file lists at this moment.
      ASSERT_TRUE(mcp::trust_workspace(workspace.path()));
    }
    // The optionals own the configurations for the length of the round, and the section gets plain
    // pointers into them, or nullptr when the scenario has none.
    std::optional<published_config::ResolvedConfig> latest;
    if (s.cached_connectors) {
      latest.emplace();
      latest->connectors = *s.cached_connectors;
    }
    std::optional<published_config::ResolvedConfig> served;
    if (s.served_cells) {
      served.emplace();
      served->cells = *s.served_cells;
    }

    // Both captures are made anew in each round and before the run, so that they hold the output
    // of this scenario alone.
    ScopedStatusCapture capture;
    ScopedLogCapture logs;
    // A fresh stub table per round, so the slot checks further down can only pass through what
    // this run registered.
    auto table = invocation::targets::new_stub_target_table();
    ConnectorsSection section = run_connectors_section(table, served ? &*served : nullptr, latest ? &*latest : nullptr);

    EXPECT_EQ(capture.lines(), s.lines);
    std::vector<std::string> failed;
    for (const auto& entry : logs.entries()) {
      // Other components may log during the run; only entries of the MCP server registry are
      // judged.
      if (entry.target != "corvane_engine::mcp::server_registry") continue;
      EXPECT_EQ(entry.level, LogLevel::Warn);
      // Cuts out the text between the first two quotes. In "[mcp] server 'notes' failed to start:
      // ..." the quotes are at 13 and 19, so 5 characters from 14 on give "notes". A message with
      // no quote is taken whole, and the checks below then report it.
      auto quote = entry.message.find('\'');
      failed.push_back(entry.message.substr(quote + 1, entry.message.find('\'', quote + 1) - quote - 1));
      EXPECT_TRUE(entry.message.starts_with("[mcp] server '")) << entry.message;
      EXPECT_NE(entry.message.find("' failed to start: "), std::string::npos) << entry.message;
    }
    std::sort(failed.begin(), failed.end());  // the servers start side by side
    EXPECT_EQ(failed, s.failed_servers);
    // The check takes neither the table nor the section, so it reads the scope the last run
    // installed. A server that failed to start is still admitted, and "notes", admitted in the
    // second scenario, is refused in the third because each run replaces the scope.
    for (const auto& name : s.admitted_mcp) {
      EXPECT_EQ(check_served_admission(TargetKind::Mcp, name), AdmissionAnswer::Admitted) << name;
    }
    for (const auto& name : s.refused_mcp) {
      EXPECT_EQ(check_served_admission(TargetKind::Mcp, name), AdmissionAnswer::NotAdmitted) << name;
    }

    // Every slot of the section is filled, whatever was found, and the handles are there.
    EXPECT_TRUE(dynamic_cast<const mcp::McpTarget*>(table.slot(TargetKind::Mcp).get()));
    EXPECT_TRUE(dynamic_cast<const cells::CellTarget*>(table.slot(TargetKind::Cell).get()));
    EXPECT_TRUE(dynamic_cast<const cells::ConnectorTarget*>(table.slot(TargetKind::Connector).get()));
    // An ASSERT, because the next line dereferences section.mcp.
    ASSERT_TRUE(section.mcp && section.cells && section.connectors);
    // Zero tools, as none of the servers in these scenarios gets as far as listing any.
    EXPECT_EQ(section.mcp->catalogue->count_catalogue_tools(), 0u);
  }
}

// A real stdio MCP server named by the user's .mcp.json starts at boot: registered Ready, its
// tools in the catalogue, no start-up warning.
TEST_F(HubConnectors, McpInteropServerFilesystemRegistersReady) {
  if (auto reason = testing::mcp_interop_skip_reason()) GTEST_SKIP() << *reason;
  // The canonical form resolves symbolic links in the temporary path, so the server is given the
  // real directory.
  const auto command = testing::mcp_server_filesystem_command(fs::canonical(workspace.path()));
  json::Value args = json::Value::array();
  // Starts at 1 because command[0] is the program and goes into "command"; the rest becomes
  // "args".
  for (std::size_t at = 1; at < command.size(); ++at) args.push_back(command[at]);
  testing::write_text(home / ".mcp.json",
                      json::to_compact(json::Value{{"mcpServers", {{"files", {{"command", command[0]}, {"args", args}}}}}}));

  ScopedLogCapture logs;
  auto table = invocation::targets::new_stub_target_table();
  ConnectorsSection section = run_connectors_section(table, nullptr, nullptr);
  // Looks at entries from every log target here, so a start failure reported by any component
  // fails the test.
  for (const auto& entry : logs.entries()) {
    EXPECT_EQ(entry.message.find("failed to start"), std::string::npos) << entry.message;
  }
  ASSERT_TRUE(section.mcp);
  auto state = section.mcp->registry->server("files");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, mcp::McpServerStatus::Ready) << state->last_error.value_or("");
  // Catalogue keys join the server's name in .mcp.json and the tool name with "::".
  EXPECT_TRUE(section.mcp->catalogue->get_catalogue_tool("files::read_text_file"));
  // A lower bound and not an exact count, so the test does not depend on how many tools the
  // installed server offers.
  EXPECT_GT(section.mcp->catalogue->count_catalogue_tools(), 3u);
}

// An agent's tool call reaches the server the user's .mcp.json names, through the MCP target
// boot registered: server-filesystem where the reference peers are installed, else the scripted
// stdio peer answering the same way.
TEST_F(HubConnectors, AToolCallThroughTheMcpTargetReachesTheServer) {
  const fs::path root = fs::canonical(workspace.path());
  testing::write_text(root / "notes.txt", "hello from the notes");
  std::vector<std::string> command;
  // A skip reason means the reference server can't be used. The scripted peer then returns a fixed
  // result with the same text as notes.txt, so the assertions below hold for both.
  if (testing::mcp_interop_skip_reason()) {
    command = {testing::mcp_stdio_peer().string(), "--result",
               R"(tools/list={"tools":[{"name":"read_text_file","inputSchema":{"type":"object"}}]})", "--result",
               R"(tools/call={"content":[{"type":"text","text":"hello from the notes"}]})"};
  } else {
    command = testing::mcp_server_filesystem_command(root);
  }
  json::Value args = json::Value::array();
  for (std::size_t at = 1; at < command.size(); ++at) args.push_back(command[at]);
  testing::write_text(home / ".mcp.json",
                      json::to_compact(json::Value{{"mcpServers", {{"files", {{"command", command[0]}, {"args", args}}}}}}));

  auto table = invocation::targets::new_stub_target_table();
  ConnectorsSection section = run_connectors_section(table, nullptr, nullptr);
  ASSERT_TRUE(section.mcp && section.mcp->host);
  EXPECT_TRUE(mcp::mcp_host_handles_tool(*section.mcp->host, "read_text_file"));
  // Subscribes before the call, so that both of its events reach this feed.
  auto feed = section.mcp->inspector->subscribe();
  // The target reference names the server and the operation "call"; the tool and its arguments
  // travel in the JSON payload.
  const invocation::Invocation call = invocation::Invocation::create(
      invocation::Principal{"thread-1", "cli"}, TargetKind::Mcp, invocation::TargetRef{"files", "call"},
      json::Value{{"tool", "read_text_file"}, {"args", {{"path", (root / "notes.txt").string()}}}});
  invocation::InvocationOutcome outcome = table.slot(TargetKind::Mcp)->invoke(call, {});
  EXPECT_EQ(outcome.variant, invocation::OutcomeVariant::Ok) << outcome.result.dump();
  EXPECT_NE(outcome.result.value("text", std::string()).find("hello from the notes"), std::string::npos)
      << outcome.result.dump();
  // One call gives two events, the first without a completion and the second with one. Nothing
  // here waits for them, so both must be in the feed by the time invoke returns.
  auto started = feed.try_recv();
  auto finished = feed.try_recv();
  ASSERT_TRUE(started && finished);
  EXPECT_FALSE(started->value.completion);
  EXPECT_EQ(finished->value.completion->status, "ok");
  EXPECT_EQ(finished->value.thread_id, "thread-1");
  // Nothing is left over: the call published exactly two events.
  EXPECT_FALSE(feed.try_recv());
}

// Boots with one cell in the file and two served, one of them without a url. The file written back
// must hold the served "a" and the older "from-file", and must drop "no-url".
TEST_F(HubConnectors, CellsFileHoldsLoadedAndAddedCellsOwnerOnly) {
  cells::CellDef kept;
  kept.id = "from-file";
  kept.name = "From file";
  kept.url = "https://file.example";
  // The bearer token exists only in the file, so the equality check below also proves that writing
  // back does not lose credentials.
  kept.auth = cells::CellAuth{cells::CellAuth::Bearer{"file-token"}};
  testing::write_text(home / "cells.json", cells::serialize_cell_defs_json({kept}));
  // Starts from a file others can read, so the later 0600 check shows that the section narrows the
  // mode of an existing file.
  fs::permissions(home / "cells.json", fs::perms(0644));

  published_config::ResolvedConfig served;
  served.cells = json::Value::array({cell("a"), cell("no-url", false)});
  auto table = invocation::targets::new_stub_target_table();
  ScopedStatusCapture capture;
  auto section = run_connectors_section(table, &served, &served);

  auto written = cells::parse_cell_defs_json(testing::read_text(home / "cells.json"));
  ASSERT_TRUE(written) << written.error().message();
  std::vector<std::string> ids;
  for (const auto& def : *written) ids.push_back(def.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "from-file"}));
  EXPECT_EQ((*written)[1], kept);
  struct stat info {};
  ASSERT_EQ(::stat((home / "cells.json").c_str(), &info), 0);
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(check_served_admission(TargetKind::Cell, "from-file"), AdmissionAnswer::Admitted);
  EXPECT_EQ(check_served_admission(TargetKind::Cell, "no-url"), AdmissionAnswer::NotAdmitted);
}

// Two boots over the same home: the first finds a cells file cut off in the middle, the second a
// valid one holding fields the served record lacks.
TEST_F(HubConnectors, ABrokenCellsFileIsKeptAsideAndAPublishedCellKeepsTheFileFields) {
  testing::write_text(home / "cells.json", "[{\"id\": \"a\"");
  published_config::ResolvedConfig served;
  served.cells = json::Value::array({cell("a")});
  auto table = invocation::targets::new_stub_target_table();
  ScopedStatusCapture capture;
  (void)run_connectors_section(table, &served, &served);
  // The unreadable content is kept byte for byte under the new name, while cells.json itself is
  // rebuilt from the served cell.
  EXPECT_EQ(testing::read_text(home / "cells.json.corrupt"), "[{\"id\": \"a\"");
  auto written = cells::parse_cell_defs_json(testing::read_text(home / "cells.json"));
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_EQ(written->size(), 1u);

  // The next boot: the published record carries no values or environment variables, the file does.
  (*written)[0].static_param_values = {{"region", "eu-1"}};
  (*written)[0].env_vars = {{"TOKEN", "", true, true}};
  testing::write_text(home / "cells.json", cells::serialize_cell_defs_json(*written));
  // Removed so that its absence after the second boot shows that a readable file is not set aside.
  fs::remove(home / "cells.json.corrupt");
  auto section = run_connectors_section(table, &served, &served);
  auto again = cells::parse_cell_defs_json(testing::read_text(home / "cells.json"));
  ASSERT_TRUE(again) << again.error().message();
  ASSERT_EQ(again->size(), 1u);
  // The served "a" and the file's "a" have the same id and end up as one cell, in which the values
  // known only to the file survive.
  EXPECT_EQ((*again)[0].static_param_values, (std::map<std::string, std::string>{{"region", "eu-1"}}));
  EXPECT_EQ((*again)[0].env_vars.size(), 1u);
  EXPECT_FALSE(fs::exists(home / "cells.json.corrupt"));
}

}  // namespace
}  // namespace corvane::serve::boot
