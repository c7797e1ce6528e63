#include "serve/control/trust_commands.h"

#include <gtest/gtest.h>

#include "agent/gates/allowlist.h"
#include "config/data_dirs.h"
#include "config/trust_store.h"
#include "mcp/project_server_trust.h"
#include "support/temp_dir.h"

namespace corvane::serve::control {
namespace {

namespace fs = std::filesystem;

// `/trust add` does what the refusal texts promise: the workspace (or the folder named) is
// trusted, with its project MCP servers as they are now; before, it answered ok and changed
// nothing. A folder that is not one changes nothing and says so.
TEST(TrustCommand, AddTrustsTheFolderWithItsServers) {
  testing::TempDir workspace;
  testing::write_text(workspace / ".mcp.json", R"({"mcpServers":{"files":{"command":"files-server"}}})");
  const fs::path root = fs::canonical(workspace.path());
  auto added = trust_reply("add", root);
  EXPECT_TRUE(added.ok) << added.text;
  EXPECT_EQ(added.text, "trust: trusted " + root.string() +
                            " — the agent can read, write and run here (in ask mode it asks first); its project MCP "
                            "servers as they are now start at the next start");
  const config::TrustStore store = config::load_trust_store();
  EXPECT_TRUE(config::is_path_trusted(store, root.string()));
  auto kept = mcp::drop_unrecorded_project_mcp_servers(mcp::read_project_mcp_servers(root), store, root);
  EXPECT_TRUE(kept.dropped.empty());
  EXPECT_EQ(kept.kept.size(), 1u);

  testing::TempDir other;
  EXPECT_TRUE(trust_reply(" add  " + other.path().string(), root).ok);
  EXPECT_TRUE(config::is_path_trusted(config::load_trust_store(), other.path().string()));
  for (const std::string& named : std::vector<std::string>{"relative/folder", (other / "missing").string()}) {
    auto refused = trust_reply("add " + named, root);
    EXPECT_FALSE(refused.ok) << named;
    EXPECT_TRUE(refused.text.starts_with("trust: nothing changed — ")) << refused.text;
  }
}

// `/trust allow <tool> <arguments>` adds the rule to the user's allow.json, after the rules
// already there; a file that holds no allowlist is left alone and the reply says so.
TEST(TrustCommand, AllowAddsTheRuleToTheUsersAllowlist) {
  const fs::path file = config::resolve_home_dir() / agent::gates::kAllowlistFileName;
  fs::remove(file);
  auto first = trust_reply("allow shell npm test", "/w");
  EXPECT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first.text, "trust: allowed 'shell' with the arguments 'npm test' in " + file.string() +
                            " — a trusted folder runs it without a question");
  EXPECT_TRUE(trust_reply("allow write_file src/*", "/w").ok);
  EXPECT_EQ(agent::gates::load_user_allowlist(),
            (std::vector<agent::gates::AllowRule>{{"shell", "npm test"}, {"write_file", "src/*"}}));

  for (const char* arg : {"allow", "allow shell", "allow  shell   "}) {
    auto refused = trust_reply(arg, "/w");
    EXPECT_FALSE(refused.ok) << arg;
    EXPECT_TRUE(refused.text.starts_with("trust: nothing changed — `/trust allow` needs a tool")) << refused.text;
  }
  testing::write_text(file, "not json");
  auto broken = trust_reply("allow shell ls", "/w");
  EXPECT_FALSE(broken.ok);
  EXPECT_TRUE(broken.text.starts_with("trust: nothing changed — " + file.string() + " does not hold an allowlist"))
      << broken.text;
  EXPECT_EQ(testing::read_text(file), "not json");
}

}  // namespace
}  // namespace corvane::serve::control
