// A served turn whose model calls a tool of an MCP server the user's `.mcp.json` names: the
// engine starts the server at boot, the agent's call goes through the gateway's MCP target to
// it, and the file's text comes back into the agent's next step. server-filesystem where the
// reference peers are installed, else the scripted stdio peer answering the same way.

#include <gtest/gtest.h>

#include <atomic>

#include "config/trust_store.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "platform/sandbox.h"
#include "support/serve_run.h"
#include "support/broker_turns.h"
#include "support/build_paths.h"
#include "support/mcp_reference_peers.h"

namespace corvane::testing {
namespace {

constexpr std::string_view kNotes = "hello from the notes";

std::vector<std::string> files_server(const std::filesystem::path& root) {
  if (mcp_interop_skip_reason()) {
    return {mcp_stdio_peer().string(), "--result",
            R"(tools/list={"tools":[{"name":"read_text_file","inputSchema":{"type":"object"}}]})", "--result",
            R"(tools/call={"content":[{"type":"text","text":"hello from the notes"}]})"};
  }
  return mcp_server_filesystem_command(root);
}

TEST(ServeE2eMcp, TheModelReadsAFileThroughTheUsersMcpServer) {
  if (platform::sandbox_probe().backend != platform::SandboxBackend::Bubblewrap) {
    FAIL() << "the enclosure is not enforced on this machine (bubblewrap does not work here), so the engine "
              "refuses local models";
  }
  ServeRun run;
  run.publish(json::Value{{"configId", "cfg-e2e"}, {"version", "1"}});
  run.install_steered_models();
  const auto project = std::filesystem::canonical(run.root().path() / "project");
  write_text(project / "notes.txt", std::string(kNotes));
  {
    // The served workspace is trusted, as a user who runs MCP tools there has made it.
    ScopedEnv home("CORVANE_HOME", run.home().string());
    auto store = config::load_trust_store();
    config::add_trusted_dir(store, project.string());
    ASSERT_TRUE(config::save_trust_store(store));
  }
  const auto command = files_server(project);
  json::Value args = json::Value::array();
  for (std::size_t at = 1; at < command.size(); ++at) args.push_back(command[at]);
  write_text(run.home() / ".mcp.json",
             json::to_compact(json::Value{{"mcpServers", {{"files", {{"command", command[0]}, {"args", args}}}}}}));

  auto& daemon = run.start_daemon();
  std::atomic<int> agent_steps{0};
  std::atomic<bool> text_came_back{false};
  const std::string read_action =
      json::to_compact(json::Value{{"thought", "read the notes"},
                                   {"action", "read_text_file"},
                                   {"args", {{"path", (project / "notes.txt").string()}}}});
  daemon.on("infer", [&](const nlohmann::ordered_json& body, FakeModelDaemon::Replies& replies) {
    if (body.value("grammar", nlohmann::ordered_json()).is_string()) {
      if (agent_steps.fetch_add(1) == 0) {
        replies.send(FakeModelDaemon::infer_chunk(read_action));
      } else {
        if (body.dump().find(kNotes) != std::string::npos) text_came_back = true;
        replies.send(FakeModelDaemon::infer_chunk(kSteeredAction));
      }
      return replies.send(FakeModelDaemon::infer_done());
    }
    replies.send(FakeModelDaemon::infer_chunk("The notes say hello."));
    replies.send(FakeModelDaemon::infer_done());
  });
  run.start_engine();
  auto connection = run.await_link();
  ASSERT_TRUE(connection) << ::testing::PrintToString(run.engine().stderr_lines());
  ASSERT_TRUE(run.run_turn(*connection, "turn-1", "What do my notes say?"));

  EXPECT_GE(agent_steps.load(), 2) << ::testing::PrintToString(run.engine().stderr_lines());
  EXPECT_TRUE(text_came_back) << "the MCP server's answer reached the agent's next step";
  EXPECT_EQ(trim_unicode(text_of(turn_frames(run.broker(), *connection, "turn-1"))), "The notes say hello.");
  EXPECT_TRUE(turn_done_last(run.broker(), *connection, "turn-1"));
}

}  // namespace
}  // namespace corvane::testing
