// A served turn whose model calls a tool of an MCP server the user's `.mcp.json` names: the
// engine starts the server at boot, the agent's call goes through the gateway's MCP target to
// it, and the file's text comes back into the agent's next step. server-filesystem where the
// reference peers are installed, else the scripted stdio peer answering the same way.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <set>

#include "config/trust_store.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "platform/sandbox.h"
#include "support/serve_run.h"
#include "support/broker_turns.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/mcp_http_peer.h"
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

// A run whose user's `.mcp.json` names `command` as the server "files", in a trusted workspace.
struct McpTurn {
  ServeRun run;
  std::filesystem::path project;

  explicit McpTurn(const std::function<std::vector<std::string>(const std::filesystem::path&)>& server) {
    run.publish(json::Value{{"configId", "cfg-e2e"}, {"version", "1"}});
    run.install_steered_models();
    project = std::filesystem::canonical(run.root().path() / "project");
    write_text(project / "notes.txt", std::string(kNotes));
    {
      // The served workspace is trusted, as a user who runs MCP tools there has made it.
      ScopedEnv home("CORVANE_HOME", run.home().string());
      auto store = config::load_trust_store();
      config::add_trusted_dir(store, project.string());
      EXPECT_TRUE(config::save_trust_store(store));
    }
    const auto command = server(project);
    json::Value args = json::Value::array();
    for (std::size_t at = 1; at < command.size(); ++at) args.push_back(command[at]);
    write_text(run.home() / ".mcp.json",
               json::to_compact(json::Value{{"mcpServers", {{"files", {{"command", command[0]}, {"args", args}}}}}}));
  }

  // The model's first agent step is `action`; later steps end the run, noting whether `seen`
  // reached them; the answer is `answer`.
  void script_model(const std::string& action, std::string_view seen, std::atomic<int>& steps,
                    std::atomic<bool>& came_back, std::string answer) {
    auto& daemon = run.start_daemon();
    daemon.on("infer", [&, action, seen = std::string(seen), answer](const nlohmann::ordered_json& body,
                                                                   FakeModelDaemon::Replies& replies) {
      if (body.value("grammar", nlohmann::ordered_json()).is_string()) {
        if (steps.fetch_add(1) == 0) {
          replies.send(FakeModelDaemon::infer_chunk(action));
        } else {
          if (body.dump().find(seen) != std::string::npos) came_back = true;
          replies.send(FakeModelDaemon::infer_chunk(kSteeredAction));
        }
        return replies.send(FakeModelDaemon::infer_done());
      }
      replies.send(FakeModelDaemon::infer_chunk(answer));
      replies.send(FakeModelDaemon::infer_done());
    });
  }
};

bool enclosure_enforced() { return platform::sandbox_probe().backend == platform::SandboxBackend::Bubblewrap; }
constexpr const char* kNoEnclosure =
    "the enclosure is not enforced on this machine (bubblewrap does not work here), so the engine refuses local models";

TEST(ServeE2eMcp, TheModelReadsAFileThroughTheUsersMcpServer) {
  if (!enclosure_enforced()) FAIL() << kNoEnclosure;
  McpTurn turn(files_server);
  std::atomic<int> agent_steps{0};
  std::atomic<bool> text_came_back{false};
  const std::string read_action =
      json::to_compact(json::Value{{"thought", "read the notes"},
                                   {"action", "read_text_file"},
                                   {"args", {{"path", (turn.project / "notes.txt").string()}}}});
  turn.script_model(read_action, kNotes, agent_steps, text_came_back, "The notes say hello.");
  turn.run.start_engine();
  auto connection = turn.run.await_link();
  ASSERT_TRUE(connection) << ::testing::PrintToString(turn.run.engine().stderr_lines());
  ASSERT_TRUE(turn.run.run_turn(*connection, "turn-1", "What do my notes say?"));

  EXPECT_GE(agent_steps.load(), 2) << ::testing::PrintToString(turn.run.engine().stderr_lines());
  EXPECT_TRUE(text_came_back) << "the MCP server's answer reached the agent's next step";
  EXPECT_EQ(trim_unicode(text_of(turn_frames(turn.run.broker(), *connection, "turn-1"))), "The notes say hello.");
  EXPECT_TRUE(turn_done_last(turn.run.broker(), *connection, "turn-1"));
}

// server-filesystem's write_file is destructive by its own annotation: the served turn asks
// its user the approval question, and the file is written once the user says yes.
TEST(ServeE2eMcp, AWriteThroughTheUsersMcpServerIsAskedAndRunsOnYes) {
  if (!enclosure_enforced()) FAIL() << kNoEnclosure;
  McpTurn turn([](const std::filesystem::path& root) -> std::vector<std::string> {
    if (mcp_interop_skip_reason()) {
      return {mcp_stdio_peer().string(), "--result",
              R"(tools/list={"tools":[{"name":"write_file","inputSchema":{"type":"object"},)"
              R"("annotations":{"destructiveHint":true}}]})",
              "--result", R"(tools/call={"content":[{"type":"text","text":"Successfully wrote"}]})"};
    }
    return mcp_server_filesystem_command(root);
  });
  std::atomic<int> agent_steps{0};
  std::atomic<bool> result_came_back{false};
  const std::string write_action = json::to_compact(
      json::Value{{"thought", "write the file"},
                  {"action", "files::write_file"},
                  {"args", {{"path", (turn.project / "out.txt").string()}, {"content", "written"}}}});
  turn.script_model(write_action, "Successfully wrote", agent_steps, result_came_back, "Written.");
  turn.run.start_engine();
  auto connection = turn.run.await_link();
  ASSERT_TRUE(connection) << ::testing::PrintToString(turn.run.engine().stderr_lines());
  auto& broker = turn.run.broker();
  ASSERT_TRUE(broker.send_turn(link::TurnRequest{.text = "Write out.txt", .thread_id = kServeThreadId},
                               link::Envelope{.thread_id = kServeThreadId, .turn_id = "turn-w"}));
  std::vector<std::string> prompts;
  std::set<std::string> answered;
  const bool done = eventually(
      [&] {
        for (const auto& frame : turn_frames(broker, *connection, "turn-w")) {
          const auto* question = std::get_if<link::ApprovalRequestFrame>(&frame.frame);
          if (question == nullptr || !answered.insert(question->request_id).second) continue;
          prompts.push_back(question->prompt);
          (void)broker.send_control(link::Control{.op = link::RespondOp{question->request_id, "yes"}},
                                    link::Envelope{.thread_id = kServeThreadId, .turn_id = "turn-w"});
        }
        return turn_done_sent(broker, *connection, "turn-w");
      },
      kBootLimit);
  ASSERT_TRUE(done) << ::testing::PrintToString(turn.run.engine().stderr_lines());
  ASSERT_EQ(prompts.size(), 1u) << ::testing::PrintToString(prompts);
  EXPECT_NE(prompts[0].find("call write_file on MCP server 'files'"), std::string::npos) << prompts[0];
  EXPECT_NE(prompts[0].find("written"), std::string::npos) << "the arguments are shown: " << prompts[0];
  EXPECT_TRUE(result_came_back) << ::testing::PrintToString(turn.run.engine().stderr_lines());
  if (!mcp_interop_skip_reason()) EXPECT_EQ(read_text(turn.project / "out.txt"), "written");
}

}  // namespace
}  // namespace corvane::testing

namespace corvane::testing {
namespace {

// The scripted peer as the user's "files" server, answering as server-filesystem would, with
// `more` arguments.
std::function<std::vector<std::string>(const std::filesystem::path&)> scripted_files(std::vector<std::string> more) {
  return [more](const std::filesystem::path&) {
    std::vector<std::string> command = {
        mcp_stdio_peer().string(), "--result",
        R"(tools/list={"tools":[{"name":"read_text_file","inputSchema":{"type":"object"}}]})", "--result",
        R"(tools/call={"content":[{"type":"text","text":"hello from the notes"}]})"};
    command.insert(command.end(), more.begin(), more.end());
    return command;
  };
}

std::size_t lines_with(const std::vector<std::string>& lines, std::string_view text) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  }));
}

// The server leaves right after boot's listing, while no turn uses it: the engine says so at
// once, starts it again after the backoff, and the next turn's call is served.
TEST(ServeE2eMcp, AServerThatDiesWhileIdleIsStartedAgainAndTheNextTurnServed) {
  if (!enclosure_enforced()) FAIL() << kNoEnclosure;
  McpTurn turn(scripted_files({"--exit-after", "2"}));
  std::atomic<int> agent_steps{0};
  std::atomic<bool> text_came_back{false};
  const std::string read_action =
      json::to_compact(json::Value{{"thought", "read the notes"},
                                   {"action", "files::read_text_file"},
                                   {"args", {{"path", (turn.project / "notes.txt").string()}}}});
  turn.script_model(read_action, kNotes, agent_steps, text_came_back, "The notes say hello.");
  turn.run.start_engine();
  auto connection = turn.run.await_link();
  ASSERT_TRUE(connection) << ::testing::PrintToString(turn.run.engine().stderr_lines());
  ASSERT_TRUE(turn.run.engine().wait_for_stderr("MCP server 'files' exited (status 0); starts again in 1 s", kBootLimit))
      << ::testing::PrintToString(turn.run.engine().stderr_lines());
  ASSERT_TRUE(eventually([&] { return lines_with(engine_log_lines(turn.run.home()), "MCP server 'files' started again"); },
                         kBootLimit))
      << ::testing::PrintToString(engine_log_lines(turn.run.home()));
  ASSERT_TRUE(turn.run.run_turn(*connection, "turn-1", "What do my notes say?"));
  EXPECT_TRUE(text_came_back) << "the restarted server answered the call";
  EXPECT_TRUE(turn_done_last(turn.run.broker(), *connection, "turn-1"));
}

// A server that floods its standard error costs the debug log a hundred of its lines a
// minute, and one line counting the rest.
TEST(ServeE2eMcp, AStandardErrorFloodIsBoundedInTheDebugLog) {
  if (!enclosure_enforced()) FAIL() << kNoEnclosure;
  McpTurn turn(scripted_files({"--stderr-bytes", "4194304", "--exit-after", "2"}));
  turn.run.start_engine({"CORVANE_LOG_LEVEL=debug"});
  ASSERT_TRUE(turn.run.await_link()) << ::testing::PrintToString(turn.run.engine().stderr_lines());
  const std::string counted = "[mcp] files stderr: 3996 more lines in a minute were not logged";
  ASSERT_TRUE(eventually([&] { return lines_with(engine_log_lines(turn.run.home()), counted) == 1; }, kBootLimit))
      << "the 4,096 lines its first child wrote";
  EXPECT_EQ(lines_with(engine_log_lines(turn.run.home()), "[mcp] files stderr: eeee"), 100u);
}

// A server over streamable HTTP in the handshake era: the engine's clean stop ends its
// session there.
TEST(ServeE2eMcp, AtStopTheEngineEndsItsSessionAtAnHttpServer) {
  McpHttpPeer server;
  server.require_sessions();
  ServeRun run;
  run.publish(json::Value{{"configId", "cfg-e2e"}, {"version", "1"}});
  write_text(run.home() / ".mcp.json",
             json::to_compact(json::Value{{"mcpServers", {{"remote", {{"url", server.url()}}}}}}));
  run.start_engine();
  ASSERT_TRUE(run.await_link()) << ::testing::PrintToString(run.engine().stderr_lines());
  const auto sent = [&](std::string_view method) {
    const auto requests = server.requests();
    return std::any_of(requests.begin(), requests.end(), [&](const RecordedRequest& request) {
      return request.method == method || request.body.find(fmt::format("\"method\":\"{}\"", method)) != std::string::npos;
    });
  };
  ASSERT_TRUE(eventually([&] { return sent("tools/list"); }, kBootLimit));
  ASSERT_EQ(::kill(run.engine().pid(), SIGTERM), 0);
  EXPECT_EQ(run.engine().wait_exit(std::chrono::seconds(30)), 0);
  ASSERT_TRUE(sent("DELETE")) << "the session is ended with DELETE";
  EXPECT_EQ(server.requests().back().method, "DELETE");
  EXPECT_EQ(server.requests().back().header("Mcp-Session-Id"), "s-1");
}

}  // namespace
}  // namespace corvane::testing
