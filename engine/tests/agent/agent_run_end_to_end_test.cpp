// A whole agent run on a scripted model through the production driver: the model writes
// app/main.py (the tool dispatch routes it to the fake daemon, which runs the file tools),
// verification checks it with Debian's python3, the answer streams, and the run leaves its
// report and episode behind. And a run whose model calls an MCP server's tool: the dispatch
// routes it through the gateway's MCP target to the server, and its answer reaches the model.

#include <gtest/gtest.h>

#include "agent/finish_support.h"
#include "agent/run/run_loop.h"
#include "agent/run/agent_step.h"
#include "config/trust_store.h"
#include "daemon/daemon_handle.h"
#include "invocation/gateway/global_gateway.h"
#include "mcp/mcp_target.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "mcp/connected_mcp_host.h"
#include "mcp/stdio_mcp_transport.h"
#include "support/build_paths.h"
#include "support/fake_model_daemon.h"
#include "support/mcp_reference_peers.h"
#include "support/temp_dir.h"

namespace corvane::agent {
namespace {

// The scripted client plays one action and then a fixed answer, so the whole run is predictable:
// write the file, verify it, answer. The checks follow that order, from the file on disk through
// the event sink to what the run leaves in the workspace and the memory directory.
TEST(AgentRunEndToEnd, WritesVerifiesAnswersAndRemembers) {
  // Locals are destroyed in reverse order, so keep each directory declared above the guard whose
  // variable points at it: the guard then goes first and the variable does not outlive its
  // directory.
  corvane::testing::TempDir home;
  ScopedEnv home_env{"CORVANE_HOME", home.path().string()};
  corvane::testing::TempDir runtime_dir;
  ScopedEnv runtime_env{"CORVANE_RUNTIME_DIR", runtime_dir.path().string()};
  ScopedEnv lmd{"CORVANE_LMD", "1"};
  ScopedEnv docker{"CORVANE_VERIFY_DOCKER", "0"};
  // The fake daemon gets the same path as CORVANE_RUNTIME_DIR, so it and the code that reads the
  // variable meet in one directory.
  corvane::testing::FakeModelDaemon daemon{runtime_dir.path()};

  testing::FinishFixture fx;
  // The workspace path comes from the fixture, so this has to follow it. The entry is saved to
  // disk because the run is not handed this local store.
  auto store = config::load_trust_store();
  config::add_trusted_dir(store, fx.workspace().string());
  ASSERT_TRUE(config::save_trust_store(store));

  // Inside the raw string \n is still two characters, a JSON escape. Parsing the action turns it
  // into a real newline, which is why the file is expected to hold print('hello') followed by a
  // line break.
  auto client = std::make_shared<testing::ActionThenAnswerClient>(
      std::vector<std::string>{
          R"({"thought":"write the entry","action":"invoke","worker":"write_file","params":{"path":"app/main.py","content":"print('hello')\n"}})"},
      "I wrote app/main.py; run it with python3 app/main.py.");
  fx.context.router = client;
  fx.context.model = "coding";
  // Nobody is present to answer a permission prompt, so workspace trust and session approval are
  // granted before the loop starts.
  fx.context.posture->trust_workspace();
  fx.context.posture->approve_session();
  fx.context.build_mode = true;
  fx.context.verify_on_finish = true;
  fx.context.thread_id = "thread-e2e";

  threads::ChatMessage user;
  user.role = "user";
  user.content = "write app/main.py that prints hello";
  auto answer = run::run_agent_loop({user}, fx.context, "sys", fx.stop.signal(), run::agent_step_driver());
  // The next test attaches with a handle of its own.
  daemon::install_daemon_handle(nullptr);

  // The daemon handle is uninstalled above this line because a failed ASSERT returns from the test
  // at once and would skip any cleanup placed after it.
  ASSERT_TRUE(answer) << answer.error().display();
  std::string calls;
  // The tool calls are gathered into a trace, so a failed expectation below also prints what the
  // tools returned.
  for (const auto& call : fx.sink->of<RunEvent::ToolCall>()) calls += call.tool + ": " + call.output.value_or("") + "\n";
  SCOPED_TRACE(calls);
  EXPECT_EQ(corvane::testing::read_text(fx.workspace() / "app/main.py"), "print('hello')\n");
  // One exec request covers the single file write. A repeated write through exec would raise the
  // count.
  EXPECT_EQ(daemon.requests("exec").size(), 1u);
  // One call more than the scripted list of one action: the turn after the write is grammar-bound
  // as well, and there the model has no action left to play.
  EXPECT_EQ(client->grammar_calls(), 2u);
  EXPECT_NE(answer->answer.find("I wrote app/main.py"), std::string::npos) << answer->answer;

  const auto phases = fx.sink->of<RunEvent::Phase>();
  // front() on an empty vector is undefined, so the emptiness check has to be an ASSERT and come
  // first.
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front(), (RunEvent::Phase{"verifying", "Verifying the build"}));
  bool verified = false;
  for (const auto& status : fx.sink->of<RunEvent::Status>()) {
    // Plain assignment makes the last verify status decide: a pass followed by a failing status
    // leaves this false.
    if (status.label == "verify") verified = status.text.find("parse cleanly") != std::string::npos;
  }
  EXPECT_TRUE(verified) << "python3's syntax check passed";
  EXPECT_FALSE(fx.sink->of<RunEvent::Delta>().empty()) << "the answer streams";
  // The answer event must close the stream and carry exactly the text the loop returned, so
  // nothing may be emitted after it.
  EXPECT_EQ(fx.sink->events().back(), RunEvent{RunEvent::Answer{answer->answer}});
  EXPECT_TRUE(std::filesystem::exists(fx.workspace() / "corvane.md"));
  EXPECT_TRUE(std::filesystem::exists(fx.memory_dir() / "episodes.jsonl"));
}


// Builds the real MCP path by hand, from registry and transport through client and host to a
// gateway target, then lets the scripted model call one tool through it. The same expectations
// hold whether the reference server or the scripted peer is at the other end.
TEST(AgentRunEndToEnd, AnMcpToolCallReachesTheServerAndItsAnswerTheLog) {
  corvane::testing::TempDir home;
  ScopedEnv home_env{"CORVANE_HOME", home.path().string()};
  testing::FinishFixture fx;
  auto store = config::load_trust_store();
  config::add_trusted_dir(store, fx.workspace().string());
  ASSERT_TRUE(config::save_trust_store(store));
  // The canonical form resolves symbolic links, so the directory given to the server and the path
  // in the model's call share one spelling.
  const auto root = std::filesystem::canonical(fx.workspace());
  // The same words are in the scripted peer's tools/call result, so the final check need not know
  // which server ran.
  corvane::testing::write_text(root / "notes.txt", "hello from the notes");
  // server-filesystem where the reference peers are installed, else the scripted stdio peer.
  std::vector<std::string> command;
  // A reason to skip means the reference peers cannot be used. The test then switches to the
  // scripted peer instead of skipping, so the routing is covered either way.
  if (corvane::testing::mcp_interop_skip_reason()) {
    command = {corvane::testing::mcp_stdio_peer().string(), "--result",
               R"(tools/list={"tools":[{"name":"read_text_file","inputSchema":{"type":"object"}}]})", "--result",
               R"(tools/call={"content":[{"type":"text","text":"hello from the notes"}]})"};
  } else {
    command = corvane::testing::mcp_server_filesystem_command(root);
  }
  // The program is copied out before the erase, which shifts the arguments down: a reference to
  // front() would no longer name it. What remains in command is the argument list alone.
  const std::string program = command.front();
  command.erase(command.begin());
  auto registry = mcp::new_mcp_server_registry(mcp::new_mcp_catalogue());
  mcp::McpServerConfig files;
  files.id = files.label = "files";
  // The configuration and the transport are given the same program and arguments; change them
  // together so the registered description matches the process that is started.
  files.kind.variant = mcp::McpServerKind::Stdio{program, command, std::nullopt};
  ASSERT_TRUE(registry->register_mcp_server(
      files, std::make_shared<mcp::StdioMcpTransport>(program, command, std::nullopt)));
  auto inspector = mcp::new_mcp_inspector();
  // The test keeps its own pointer to the inspector to count records after the run. The host is
  // shared too: the gateway target and the agent context below use the same one.
  auto host = std::make_shared<const mcp::ConnectedMcpHost>(mcp::McpPolicy{}, mcp::McpClient{registry, inspector});
  invocation::targets::TargetTable targets = invocation::targets::new_stub_target_table();
  // The MCP target is added to the stub table before the gateway is created from that table.
  invocation::targets::register_invocation_target(targets, std::make_shared<const mcp::McpTarget>(host));
  invocation::gateway::install_global_gateway(
      invocation::gateway::GlobalGateway::create(invocation::testing::empty_chain(), targets));

  // The path is known only at run time, so the action is built as a JSON value and serialised,
  // which takes care of any escaping.
  auto client = std::make_shared<testing::ActionThenAnswerClient>(
      std::vector<std::string>{json::to_compact(json::Value{{"thought", "read the notes"},
                                                            {"action", "invoke"},
                                                            {"worker", "read_text_file"},
                                                            {"params", {{"path", (root / "notes.txt").string()}}}})},
      "The notes say hello.");
  fx.context.router = client;
  fx.context.model = "coding";
  fx.context.mcp = host;
  fx.context.posture->trust_workspace();
  fx.context.posture->approve_session();
  fx.context.thread_id = "thread-mcp";

  threads::ChatMessage user;
  user.role = "user";
  user.content = "what do my notes say?";
  auto answer = run::run_agent_loop({user}, fx.context, "sys", fx.stop.signal(), run::agent_step_driver());
  // The gateway is global and would outlast this test, so it is removed before the first ASSERT
  // that could return early.
  invocation::gateway::install_global_gateway(nullptr);
  ASSERT_TRUE(answer) << answer.error().display();
  std::string log;
  bool answered = false;
  for (const auto& call : fx.sink->of<RunEvent::ToolCall>()) {
    log += call.tool + ": " + call.output.value_or("(running)") + "\n";
    // A call event may carry no output, logged above as "(running)". It counts here as empty text
    // and does not match, and the or keeps an earlier match from being lost.
    answered = answered || (call.tool == "read_text_file" &&
                            call.output.value_or("").find("hello from the notes") != std::string::npos);
  }
  EXPECT_TRUE(answered) << log;
  // This is the inspector handed to the MCP client, so one record shows that the call went through
  // that client and was not repeated.
  EXPECT_EQ(inspector->record_count(), 1u);
}

}  // namespace
}  // namespace corvane::agent
