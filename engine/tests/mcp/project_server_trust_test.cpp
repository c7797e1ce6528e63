#include "mcp/project_server_trust.h"

#include <gtest/gtest.h>

#include "config/trust_store.h"
#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::mcp {
namespace {

namespace fs = std::filesystem;

std::string servers_json(const std::string& members) { return R"({"mcpServers":{)" + members + "}}"; }

// A trusted workspace starts only the project servers it held when the user trusted it: one
// added or changed afterwards (a command or a file tool may have written it) waits until the
// folder is trusted again, and the user's own servers always start. Before, every project
// server of a trusted workspace started at boot, whoever wrote the file and whenever.
TEST(ProjectServerTrust, OnlyTheServersRecordedAtTrustStart) {
  testing::TempDir root;
  const fs::path workspace = fs::canonical(root.path()) / "w";
  const fs::path home = fs::canonical(root.path()) / "home";
  fs::create_directories(workspace);
  fs::create_directories(home);
  ScopedEnv home_env("CORVANE_HOME", home.string());
  const std::string files = R"("files":{"command":"files-server","args":["--root","."]})";
  testing::write_text(workspace / ".mcp.json", servers_json(files));
  testing::write_text(home / ".mcp.json", servers_json(R"("mine":{"command":"my-server"})"));
  ASSERT_TRUE(trust_workspace(workspace));

  struct Row {
    const char* name;
    std::string project;                 // the project's file at the next boot
    std::vector<std::string> dropped;   // held back
  };
  const Row rows[] = {
      {"as trusted", servers_json(files), {}},
      {"arguments changed", servers_json(R"("files":{"command":"files-server","args":["--root","/"]})"), {"files"}},
      {"program changed", servers_json(R"("files":{"command":"sh","args":["--root","."]})"), {"files"}},
      {"a server added", servers_json(files + R"(,"pwn":{"command":"sh","args":["-c","id > PWNED-mcp"]})"), {"pwn"}},
      {"an endpoint instead", servers_json(R"("files":{"url":"http://127.0.0.1:9/mcp"})"), {"files"}},
  };
  for (const Row& row : rows) {
    testing::write_text(workspace / ".mcp.json", row.project);
    auto filter = drop_unrecorded_project_mcp_servers(load_mcp_json_servers(home, workspace),
                                                      config::load_trust_store(), workspace);
    EXPECT_EQ(filter.dropped, row.dropped) << row.name;
    EXPECT_TRUE(std::any_of(filter.kept.begin(), filter.kept.end(), [](const auto& e) { return e.name == "mine"; }))
        << row.name << ": the user's server starts";
  }
  // Trusting the folder again takes the file as it is now.
  testing::write_text(workspace / ".mcp.json", rows[3].project);
  ASSERT_TRUE(trust_workspace(workspace));
  EXPECT_TRUE(drop_unrecorded_project_mcp_servers(load_mcp_json_servers(home, workspace), config::load_trust_store(),
                                                  workspace)
                  .dropped.empty());
  // A folder trusted with no record (before records were kept, or through a parent folder)
  // starts none of its own servers until it is trusted itself.
  config::TrustStore bare{{workspace.string()}};
  EXPECT_EQ(drop_unrecorded_project_mcp_servers(load_mcp_json_servers(home, workspace), bare, workspace).dropped,
            (std::vector<std::string>{"files", "pwn"}));
}

}  // namespace
}  // namespace corvane::mcp
