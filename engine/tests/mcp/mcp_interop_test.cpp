// The MCP client against the reference servers: server-everything and server-filesystem over
// stdio, and the MCP SDK's stateless HTTP server, all under the bootstrap's Node.js.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mcp/connected_mcp_host.h"
#include "mcp/http_mcp_transport.h"
#include "mcp/stdio_mcp_transport.h"
#include "platform/process.h"
#include "runtime/task_context.h"
#include "support/build_paths.h"
#include "support/mcp_reference_peers.h"
#include "support/scripted_approver.h"
#include "support/temp_dir.h"

namespace corvane::mcp {
namespace {

// Runs the engine's MCP transports, and a host built on them, against real server processes, and
// skips a test when the peers are not available. A typical test builds a transport for one peer,
// lists its tools and then calls some of them. Results have two layers: a false result is a
// failure of the transport or the dispatch, while is_error inside a successful result is the
// server's own report that the tool failed. The conformance tests work the other way round: an
// outside suite starts the engine's client, and its written checks are read back.
#define SKIP_WITHOUT_PEERS()                                            \
  if (auto reason = testing::mcp_interop_skip_reason()) GTEST_SKIP() << *reason

// The first element is the program and the rest are its arguments, so the command must not be
// empty: {"node", "server.js"} becomes program "node" with the one argument "server.js".
std::shared_ptr<StdioMcpTransport> stdio_peer(std::vector<std::string> command) {
  // The program name is copied out before the erase, which shifts the other elements down over it.
  std::string program = command.front();
  command.erase(command.begin());
  return std::make_shared<StdioMcpTransport>(std::move(program), std::move(command), std::nullopt);
}

// Reads only the first content block. A result with no content array, an empty one, or a first
// block without text gives an empty string, so a caller's text check fails with a message instead
// of crashing.
std::string first_text(const json::Value& result) {
  const json::Value* content = json::member(result, "content");
  if (content == nullptr || !content->is_array() || content->empty()) return {};
  return content->front().value("text", "");
}

// The pointer points into the caller's vector and is good only while that vector lives unchanged.
// An absent name gives null.
const RawToolSpec* find_tool(const std::vector<RawToolSpec>& tools, std::string_view name) {
  for (const auto& tool : tools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

TEST(McpInteropStdio, ServerFilesystem) {
  SKIP_WITHOUT_PEERS();
  testing::TempDir dir;
  // A temporary directory can lie behind a symbolic link. With the path resolved first, the root
  // given to the server and the file paths built from it agree.
  const auto root = std::filesystem::canonical(dir.path());
  testing::write_text(root / "notes.txt", "hello from the notes");
  auto transport = stdio_peer(testing::mcp_server_filesystem_command(root));

  auto tools = transport->list_tools();
  ASSERT_TRUE(tools) << tools.error().display();
  const RawToolSpec* read = find_tool(*tools, "read_text_file");
  ASSERT_NE(read, nullptr);
  EXPECT_FALSE(read->description.empty());
  EXPECT_TRUE(read->input_schema.is_object());

  auto file = transport->call_tool("read_text_file", json::Value{{"path", (root / "notes.txt").string()}});
  ASSERT_TRUE(file) << file.error().display();
  EXPECT_FALSE(file->is_error);
  EXPECT_NE(first_text(file->result).find("hello from the notes"), std::string::npos) << file->result.dump();

  // This path lies outside the root the server was started with. The request itself succeeds, and
  // the refusal arrives as a result with is_error set.
  auto outside = transport->call_tool("read_text_file", json::Value{{"path", "/etc/hostname"}});
  ASSERT_TRUE(outside) << outside.error().display();
  EXPECT_TRUE(outside->is_error) << outside->result.dump();
}

// server-filesystem's own annotations raise its tools' classes; its "read_file" is an engine
// name, so only the qualified form routes to it, while the client still calls either.
TEST(McpInteropStdio, ServerFilesystemThroughTheConnectedHost) {
  SKIP_WITHOUT_PEERS();
  testing::TempDir dir;
  const auto root = std::filesystem::canonical(dir.path());
  testing::write_text(root / "notes.txt", "hello from the notes");
  auto registry = new_mcp_server_registry(new_mcp_catalogue());
  McpServerConfig config;
  // Id and label are the same here, and "fs" is the prefix of the qualified names below, as in
  // "fs::move_file".
  config.id = config.label = "fs";
  auto command = testing::mcp_server_filesystem_command(root);
  // The config names the program with an empty argument list; the transport registered with it
  // holds the full command line.
  config.kind.variant = McpServerKind::Stdio{command.front(), {}, std::nullopt};
  ASSERT_TRUE(registry->register_mcp_server(config, stdio_peer(command)));

  const std::pair<std::string, McpToolRisk> classes[] = {{"fs::move_file", McpToolRisk::Destructive},
                                                         {"fs::write_file", McpToolRisk::Destructive},
                                                         {"fs::edit_file", McpToolRisk::Destructive},
                                                         {"fs::read_text_file", McpToolRisk::Read}};
  // Going by name alone, move_file and write_file would be Write. Destructive here shows that the
  // server's annotations reached the catalogue.
  for (const auto& [name, risk] : classes) {
    auto entry = registry->catalogue()->get_catalogue_tool(name);
    ASSERT_TRUE(entry) << name;
    EXPECT_EQ(entry->risk, risk) << name;
  }

  // The default policy lets Read tools run and wants approval for anything stronger.
  ConnectedMcpHost host({}, McpClient{registry, new_mcp_inspector()});
  EXPECT_FALSE(mcp::mcp_host_handles_tool(host, "read_file"));
  EXPECT_TRUE(mcp::mcp_host_handles_tool(host, "fs::read_file"));
  // A bare name is routed to the server when the engine has no tool of that name.
  EXPECT_TRUE(mcp::mcp_host_handles_tool(host, "read_text_file"));
  auto read = host.mcp_client_call_tool("fs::read_file", json::Value{{"path", (root / "notes.txt").string()}}, "t", {});
  ASSERT_TRUE(read) << invocation::targets::fmt_tool_dispatch_error(read.error());
  EXPECT_NE(first_text(read->result).find("hello from the notes"), std::string::npos) << read->result.dump();
  // The arguments are empty, yet the error is about approval and not about them: the policy
  // decides before the server gets the call.
  auto moved = host.mcp_client_call_tool("move_file", json::Value::object(), "t", {});
  ASSERT_FALSE(moved);
  EXPECT_EQ(invocation::targets::fmt_tool_dispatch_error(moved.error()), "needs approval");

  // With writes allowed, server-filesystem's write_file is still destructive by its own
  // annotation: the turn's user is asked, and a yes writes the file.
  McpPolicy writes;
  writes.allow_write = true;
  // The second host shares the registry, and so the running server, but has its own policy and
  // inspector.
  ConnectedMcpHost writing(writes, McpClient{registry, new_mcp_inspector()});
  const json::Value args{{"path", (root / "out.txt").string()}, {"content", "written"}};
  // This call has to come before the asker is installed below; with nobody to ask, the destructive
  // tool is refused.
  auto unasked = writing.mcp_client_call_tool("fs::write_file", args, "t", {});
  ASSERT_FALSE(unasked);
  EXPECT_EQ(invocation::targets::fmt_tool_dispatch_error(unasked.error()), "needs approval");
  auto asker = std::make_shared<testing::ScriptedAsker>(std::vector<bool>{true});
  // The scope puts a task context with the asker in place until the end of the test. The test
  // keeps its own shared pointer, so it can look at the questions afterwards.
  runtime::TaskContextScope turn(runtime::current_task_context_with([&](runtime::TaskContext& c) { c.asker = asker; }));
  auto written = writing.mcp_client_call_tool("fs::write_file", args, "t", {});
  ASSERT_TRUE(written) << invocation::targets::fmt_tool_dispatch_error(written.error());
  EXPECT_FALSE(written->is_error) << written->result.dump();
  EXPECT_EQ(testing::read_text(root / "out.txt"), "written");
  // One question for one call: the refused attempt above never reached this asker. The text names
  // the bare tool and its server, although the call used the qualified name.
  ASSERT_EQ(asker->asked().size(), 1u);
  EXPECT_EQ(asker->asked()[0].text, "call write_file on MCP server 'fs' (it may change or delete things)");
}

TEST(McpInteropStdio, ServerEverything) {
  SKIP_WITHOUT_PEERS();
  ::setenv("CORVANE_KEY", "interop-secret", 1);
  // The server is running by the time list_tools returns, so it starts while CORVANE_KEY is set in
  // this process. Unsetting the variable earlier would leave the get-env check below with nothing
  // to prove.
  auto transport = stdio_peer(testing::mcp_server_everything_command());
  auto tools = transport->list_tools();
  ::unsetenv("CORVANE_KEY");
  ASSERT_TRUE(tools) << tools.error().display();
  // The whole list, although the server announces a changed list before its first reply.
  for (const char* name : {"echo", "get-env", "get-sum", "toggle-simulated-logging"}) {
    EXPECT_NE(find_tool(*tools, name), nullptr) << name;
  }

  auto echo = transport->call_tool("echo", json::Value{{"message", "hi"}});
  ASSERT_TRUE(echo) << echo.error().display();
  EXPECT_EQ(first_text(echo->result), "Echo: hi");

  auto env = transport->call_tool("get-env", json::Value::object());
  ASSERT_TRUE(env) << env.error().display();
  // PATH shows that the reply really lists an environment; only then does the absence of
  // CORVANE_KEY mean that the variable was kept from the child process.
  EXPECT_NE(first_text(env->result).find("PATH"), std::string::npos);
  EXPECT_EQ(first_text(env->result).find("CORVANE_KEY"), std::string::npos);

  auto prompt = transport->get_prompt("simple-prompt", json::Value::object());
  ASSERT_TRUE(prompt) << prompt.error().display();
  EXPECT_EQ(*prompt, "This is a simple prompt without arguments.");
  auto prompts = transport->list_prompts();
  ASSERT_TRUE(prompts) << prompts.error().display();
  EXPECT_FALSE(prompts->empty());

  auto resources = transport->list_resources();
  ASSERT_TRUE(resources) << resources.error().display();
  EXPECT_FALSE(resources->empty());
  auto text = transport->read_resource("demo://resource/dynamic/text/1");
  ASSERT_TRUE(text) << text.error().display();
  // rfind with position 0 matches only at the start of the text, so this checks the prefix and
  // leaves the rest open.
  EXPECT_EQ(text->rfind("Resource 1: ", 0), 0u) << *text;
  auto blob = transport->read_resource("demo://resource/dynamic/blob/1");
  ASSERT_TRUE(blob) << blob.error().display();
  // Reading a binary resource succeeds but yields empty text.
  EXPECT_EQ(*blob, "");

  // With simulated logging on, the server writes notifications at its own pace; replies are
  // still matched to their requests.
  ASSERT_TRUE(transport->call_tool("toggle-simulated-logging", json::Value::object()));
  // The expected sums differ from call to call, 10 to 14, so a reply handed to the wrong request
  // would show: n = 3 must give 13.
  for (int n = 0; n < 5; ++n) {
    auto sum = transport->call_tool("get-sum", json::Value{{"a", n}, {"b", 10}});
    ASSERT_TRUE(sum) << sum.error().display();
    EXPECT_NE(first_text(sum->result).find(std::to_string(n + 10)), std::string::npos) << sum->result.dump();
  }
  transport->shutdown();
}

TEST(McpInteropHttp, StatelessServerInJsonAndSseModes) {
  SKIP_WITHOUT_PEERS();
  // Each mode gets a fresh server and a fresh transport. The transport is declared second, so it
  // is destroyed while its server is still there.
  for (auto mode : {testing::McpNodeHttpPeer::Mode::StatelessJson, testing::McpNodeHttpPeer::Mode::StatelessSse}) {
    testing::McpNodeHttpPeer server(mode);
    HttpMcpTransport transport(server.url(), std::nullopt);
    auto tools = transport.list_tools();
    ASSERT_TRUE(tools) << tools.error().display();
    ASSERT_EQ(tools->size(), 1u);
    EXPECT_EQ(tools->front().name, "echo");
    auto echo = transport.call_tool("echo", json::Value{{"message", "over http"}});
    ASSERT_TRUE(echo) << echo.error().display();
    EXPECT_EQ(first_text(echo->result), "Echo: over http");
    // An unknown tool is reported in the result, not as a transport error.
    auto unknown = transport.call_tool("nope", json::Value::object());
    ASSERT_TRUE(unknown) << unknown.error().display();
    EXPECT_TRUE(unknown->is_error);
  }
}

// server-everything speaks only the handshake revisions: over streamable HTTP the client
// falls back from the stateless form to "initialize" and a session, over its old HTTP+SSE
// mode to the GET event stream and the endpoint it names.
TEST(McpInteropHttp, ServerEverythingOverStreamableHttpAndSse) {
  SKIP_WITHOUT_PEERS();
  const std::pair<testing::McpNodeHttpPeer::Mode, HttpMcpTransport::Era> modes[] = {
      {testing::McpNodeHttpPeer::Mode::EverythingSessions, HttpMcpTransport::Era::Handshake},
      {testing::McpNodeHttpPeer::Mode::EverythingSse, HttpMcpTransport::Era::LegacySse},
  };
  for (const auto& [mode, era] : modes) {
    testing::McpNodeHttpPeer server(mode);
    HttpMcpTransport transport(server.url(), std::nullopt);
    auto tools = transport.list_tools();
    ASSERT_TRUE(tools) << server.url() << ": " << tools.error().display();
    // The era is checked after the first request, since the client finds out by talking to the
    // server which form it speaks.
    EXPECT_EQ(transport.era(), era) << server.url();
    EXPECT_NE(find_tool(*tools, "get-sum"), nullptr);
    auto echo = transport.call_tool("echo", json::Value{{"message", "over http"}});
    ASSERT_TRUE(echo) << echo.error().display();
    EXPECT_EQ(first_text(echo->result), "Echo: over http");
    // Several calls in a row go through the session already opened, with expected sums 10, 11 and
    // 12.
    for (int n = 0; n < 3; ++n) {
      auto sum = transport.call_tool("get-sum", json::Value{{"a", n}, {"b", 10}});
      ASSERT_TRUE(sum) << sum.error().display();
      EXPECT_NE(first_text(sum->result).find(std::to_string(n + 10)), std::string::npos) << sum->result.dump();
    }
    // A new server behind the same URL knows nothing of the old session: the client starts again.
    transport.shutdown();
    // Shutdown does not use up the transport: the same object has to serve this call.
    auto again = transport.call_tool("echo", json::Value{{"message", "again"}});
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(first_text(again->result), "Echo: again");
  }
}

// server-everything restarted behind the same URL: over HTTP+SSE the ended event stream ends
// the session, over streamable HTTP the unknown session does, and the next call is served.
TEST(McpInteropHttp, ServerEverythingIsFoundAgainAfterARestart) {
  SKIP_WITHOUT_PEERS();
  for (auto mode : {testing::McpNodeHttpPeer::Mode::EverythingSse, testing::McpNodeHttpPeer::Mode::EverythingSessions}) {
    testing::McpNodeHttpPeer server(mode);
    HttpLimits limits;
    // Each request is limited to ten seconds, so a client left waiting on the ended session fails
    // the test instead of hanging it.
    limits.request_timeout = std::chrono::seconds(10);
    HttpMcpTransport transport(server.url(), std::nullopt, limits);
    // This call opens the session that the restart then ends. Without it, the call after the
    // restart would be a plain first connection.
    auto before = transport.call_tool("echo", json::Value{{"message", "before"}});
    ASSERT_TRUE(before) << before.error().display();
    server.restart();
    auto after = transport.call_tool("echo", json::Value{{"message", "after"}});
    ASSERT_TRUE(after) << server.url() << ": " << after.error().display();
    EXPECT_EQ(first_text(after->result), "Echo: after");
  }
}

// The conformance suite's checks of one client scenario, run with the engine's client.
json::Value conformance_checks(std::string_view scenario) {
  // A fresh directory for each run means that the search below can find only this run's
  // checks.json.
  testing::TempDir work;
  platform::ProcessSpec spec;
  // Node.js runs the suite in client mode; the suite in turn starts the program given after
  // --command for the named scenario and writes its results under --output-dir.
  spec.argv = {testing::node_executable().string(),
               (testing::mcp_node_modules() / "@modelcontextprotocol" / "conformance" / "dist" / "index.js").string(),
               "client", "--command", testing::mcp_conformance_client().string(), "--scenario", std::string(scenario),
               "--output-dir", (work.path() / "results").string()};
  spec.environment = platform::current_environment();
  spec.working_directory = work.path();
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(100);
  auto run = platform::run_process(spec, options);
  // GoogleTest's ASSERT macros need a function returning void, so the failure is recorded with
  // EXPECT and the next line returns by hand.
  EXPECT_TRUE(run) << run.error().display();
  if (!run) return json::Value();
  // A nonzero exit marks the test as failed but does not stop here, so the checks are still read
  // and can be printed.
  EXPECT_EQ(run->exit_code, 0) << run->stdout_text << run->stderr_text;
  // The search is recursive because the file may lie in a subdirectory of the results. The first
  // checks.json found is the one returned.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work.path())) {
    if (entry.path().filename() == "checks.json") return *json::parse(testing::read_text(entry.path()));
  }
  ADD_FAILURE() << "no checks.json under " << work.path() << "\n" << run->stdout_text;
  return json::Value();
}

// Returns the status of the first check with this id. The fallback text makes a missing check fail
// the comparison and say why, while a check without a status gives an empty string.
std::string check_status(const json::Value& checks, std::string_view id) {
  for (const auto& check : checks) {
    if (check.value("id", "") == id) return check.value("status", "");
  }
  return "(no such check)";
}

TEST(McpInteropConformance, ToolsCallScenarioPasses) {
  SKIP_WITHOUT_PEERS();
  // Two things must hold: the suite exits with 0, checked inside the helper, and the named check
  // reports SUCCESS.
  const json::Value checks = conformance_checks("tools_call");
  EXPECT_EQ(check_status(checks, "tool-add-numbers"), "SUCCESS") << checks.dump(2);
}

// With the default entry (no era named) the client probes, is refused, and runs the handshake.
TEST(McpInteropConformance, InitializeScenarioRunsItsChecksAndPasses) {
  SKIP_WITHOUT_PEERS();
  const json::Value checks = conformance_checks("initialize");
  // On a mismatch the whole list of checks is printed, so a renamed or missing id can be told from
  // a failed one.
  EXPECT_EQ(check_status(checks, "mcp-client-initialization"), "SUCCESS") << checks.dump(2);
}

}  // namespace
}  // namespace corvane::mcp
