// MCP tool calls through the connected host: reserved names, resolution, the policy, the
// transport and its failures, inspector records, re-inventory and the MCP target's drift.

#include "mcp/connected_mcp_host.h"

#include <gtest/gtest.h>

#include <set>

#include "mcp/mcp_target.h"
#include "runtime/task_context.h"
#include "support/fake_mcp_transport.h"
#include "support/scripted_approver.h"

namespace corvane::mcp {
namespace {

using invocation::targets::fmt_tool_dispatch_error;
using invocation::is_reserved_tool_name;
using mcp::mcp_host_handles_tool;
using testing::FakeMcpTransport;
using testing::mcp_tool_listing;

// Uses one id as command, id and label, so a message that names the server can be matched against
// a single word. The command takes its copy first, because the last assignment moves `id` away.
McpServerConfig server(std::string id, bool enabled = true) {
  McpServerConfig config;
  config.kind.variant = McpServerKind::Stdio{id, {}, std::nullopt};
  config.id = config.label = std::move(id);
  config.enabled = enabled;
  return config;
}

// Members are built in the order they are declared, so `registry` and `inspector` must stay above
// `client`, which is made from them.
struct McpClientTest : ::testing::Test {
  std::shared_ptr<McpServerRegistry> registry = new_mcp_server_registry(new_mcp_catalogue());
  std::shared_ptr<McpInspector> inspector = new_mcp_inspector();
  McpClient client{registry, inspector};

  // Registers a fake server with the named tools and returns its transport, which the registry
  // shares. A test can go on scripting replies and counting calls on it after the registration.
  std::shared_ptr<FakeMcpTransport> add(std::string id, std::vector<std::string> tools, bool enabled = true) {
    auto transport = std::make_shared<FakeMcpTransport>(mcp_tool_listing(tools));
    EXPECT_TRUE(registry->register_mcp_server(server(std::move(id), enabled), transport));
    return transport;
  }
  ConnectedMcpHost host(McpPolicy policy = {}) { return ConnectedMcpHost(std::move(policy), client); }
  // Turns the outcome of a call into one string: "(called)" for success, else the text of the
  // error. It makes a real call under thread "t" with empty arguments, so each success adds to the
  // call and record counts that tests compare.
  std::string failure(std::string_view tool, McpPolicy policy = {}) {
    auto called = mcp_client_call_tool(client, "t", tool, json::Value::object(), policy);
    return called ? "(called)" : fmt_tool_dispatch_error(called.error());
  }
};

TEST(McpReservedNames, Table) {
  // Plain names match whole and without regard to case: "SHELL" is reserved, "shelly" is not. A
  // reserved family needs its exact name before the dot, so "file.create" is reserved and
  // "files.x" is not. A server prefix lifts the reservation, as "docs::sh" shows.
  const std::pair<std::string, bool> rows[] = {
      {"Sh", true},          {"sh", true},           {"SHELL", true},        {"execvp", true},
      {"render_doc", true},  {"spawn_process", true}, {"render_markdown", true}, {"read_file", true},
      {"file.create", true}, {"Media.image", true},  {"connector.x", true},  {"shelly", false},
      {"files.x", false},    {"docs::sh", false},    {"", false},            {"read_text_file", false},
  };
  for (const auto& [name, reserved] : rows) EXPECT_EQ(is_reserved_tool_name(name), reserved) << name;
}

TEST_F(McpClientTest, AReservedNameIsNotRoutedButStaysCallableByTheClient) {
  auto fs = add("fs", {"read_file"});
  ConnectedMcpHost connected = host();
  // The host doesn't claim the bare name, but the same tool stays reachable through the qualified
  // one. The client itself doesn't check for reserved names, so both calls below arrive at the
  // server.
  EXPECT_FALSE(mcp_host_handles_tool(connected, "read_file"));
  EXPECT_TRUE(mcp_host_handles_tool(connected, "fs::read_file"));
  ASSERT_TRUE(mcp_client_call_tool(client, "t", "read_file", json::Value::object(), {}));
  ASSERT_TRUE(connected.mcp_client_call_tool("fs::read_file", json::Value::object(), "t", {}));
  EXPECT_EQ(fs->calls().size(), 2u);
}

TEST_F(McpClientTest, RefusalsReachNeitherServerNorInspector) {
  auto a = add("a", {"search", "delete_all", "update_row"});
  auto b = add("b", {"search"});
  // The tool stands in both lists on purpose: `deny` has to win over `auto_allow`.
  McpPolicy deny;
  deny.deny = {"update_row"};
  deny.auto_allow = {"update_row"};
  // The first four rows fail while the name is resolved, the last two at the policy. A name is
  // split at "::", so "search::a" looks for a server called "search", although a tool of that name
  // exists.
  const std::pair<std::string, std::string> rows[] = {
      {"search", "ambiguous tool 'search': served by a, b. Qualify it as `<server>::search`."},
      {"nothing", "unknown tool: nothing"},
      {"a::nothing", "MCP server 'a' has no tool 'nothing'"},
      {"search::a", "unknown MCP server 'search'"},
      {"delete_all", "needs approval"},
      {"a::update_row", "needs approval"},
  };
  for (const auto& [tool, text] : rows) EXPECT_EQ(failure(tool), text) << tool;
  EXPECT_EQ(failure("update_row", deny), "blocked by policy");
  McpPolicy writes;
  writes.allow_write = true;
  EXPECT_EQ(failure("update_row", writes), "(called)");
  // Seven refusals went before, six rows and the denied call, and none of them counts. The single
  // call and the single record belong to `update_row` under `allow_write`.
  EXPECT_EQ(a->calls().size(), 1u);
  EXPECT_TRUE(b->calls().empty());
  EXPECT_EQ(inspector->record_count(), 1u);
  // Naming the server settles which "search" is meant. This call comes after the counts because it
  // would add to them.
  EXPECT_EQ(failure("a::search"), "(called)");
}

TEST_F(McpClientTest, ACallThatNeedsApprovalAsksTheTurnsUserAndRunsOnYes) {
  auto fs = add("fs", {"write_file", "delete_file", "read_text_file"});
  // No asker is in the task context yet, so the call is refused at once instead of waiting for an
  // answer.
  EXPECT_EQ(failure("fs::write_file"), "needs approval") << "no one to ask outside a turn";
  using runtime::AskAnswer;
  // The answers are used up in the order of the questions, so the order of the rows below matters.
  // Once the three are gone, a further question counts as unanswered.
  auto asker = std::make_shared<testing::ScriptedAsker>(
      std::vector<AskAnswer>{AskAnswer::Approved, AskAnswer::Refused, AskAnswer::Unanswered});
  // The asker is in the current task context only as long as `turn` lives, here until the end of
  // the test.
  runtime::TaskContextScope turn(runtime::current_task_context_with([&](runtime::TaskContext& c) { c.asker = asker; }));
  McpPolicy writes;
  writes.allow_write = true;
  // The user's no reads as a built-in tool's refusal; silence stays "needs approval".
  const std::pair<std::string, std::string> rows[] = {
      {"fs::write_file", "(called)"},                                   // asked: yes
      {"delete_file", "denied by user: 'fs::delete_file' was not run."},  // asked: no
      {"fs::delete_file", "needs approval"},                            // asked: no answer
      {"read_text_file", "(called)"},                                   // Read: never asked
  };
  for (const auto& [tool, outcome] : rows) EXPECT_EQ(failure(tool), outcome) << tool;
  // `allow_write` covers tools that write but not those that delete. The first call uses up no
  // question, while the second asks, finds the script empty and is refused.
  EXPECT_EQ(failure("fs::write_file", writes), "(called)") << "writes allowed: unasked";
  EXPECT_EQ(failure("fs::delete_file", writes), "needs approval") << "destructive still asks (no more answers)";
  const auto asked = asker->asked();
  // Four questions: one for `write_file` and one for each of the three attempts at `delete_file`.
  // The read and the permitted write add none.
  ASSERT_EQ(asked.size(), 4u);
  // The question gives the qualified name even where the caller used the bare one, so the user can
  // see which server is meant. The "{}" is the empty argument object that `failure` sends.
  EXPECT_EQ(asked[0], (runtime::ApprovalQuestion{"fs::write_file", "fs",
                                                 "call write_file on MCP server 'fs' (it may change things)", "{}"}));
  EXPECT_EQ(asked[1].text, "call delete_file on MCP server 'fs' (it may change or delete things)");
  std::vector<std::string> called;
  for (const auto& [name, args] : fs->calls()) called.push_back(name);
  // `delete_file` is missing because none of its three attempts got a yes; a refused call must not
  // reach the server.
  EXPECT_EQ(called, (std::vector<std::string>{"write_file", "read_text_file", "write_file"}));

  McpToolEntry entry{"fs", "write_file", "", {}, McpToolRisk::Write};
  // The detail is cut after 600 bytes and closed with an ellipsis. The frame `{"content":"` takes
  // 12 of them, which leaves 588 of the 700 letters.
  EXPECT_EQ(mcp_approval_question(entry, json::Value{{"content", std::string(700, 'x')}}).detail,
            R"({"content":")" + std::string(588, 'x') + "\u2026");
}

TEST_F(McpClientTest, AQualifiedNameSaysWhyItReachesNoTool) {
  auto broken = std::make_shared<FakeMcpTransport>();
  broken->fail_listing(EngineError::io("spawn mute: No such file or directory"));
  // Registration reports failure when the tools can't be listed, yet the registry keeps the server
  // and its error. That is how the first row can tell "not connected" from "unknown".
  EXPECT_FALSE(registry->register_mcp_server(server("mute"), broken));
  add("off", {"x"}, false);
  add("fs", {"view"});
  const std::pair<std::string, std::string> rows[] = {
      {"mute::anything", "MCP server 'mute' is not connected: IO error: spawn mute: No such file or directory"},
      {"off::x", "MCP server 'off' is disabled"},
      {"fs::no-such-tool", "MCP server 'fs' has no tool 'no-such-tool'"},
      {"nosuch::tool", "unknown MCP server 'nosuch'"},
  };
  ConnectedMcpHost connected = host();
  for (const auto& [tool, text] : rows) {
    EXPECT_EQ(failure(tool), text) << tool;
    // The host must give the same reason without making a call, so both ways are held to one
    // table.
    EXPECT_EQ(connected.unrouted_reason(tool), text) << tool;
  }
  // Names that do reach a tool have no reason to report, whether qualified or bare.
  EXPECT_EQ(connected.unrouted_reason("fs::view"), std::nullopt);
  EXPECT_EQ(connected.unrouted_reason("view"), std::nullopt);
}

TEST_F(McpClientTest, CallsAreTimedAndRecordedAtStartAndFinish) {
  // All of these tools run under the empty policy with no one to ask, so approval plays no part in
  // the outcomes below.
  auto fs = add("fs", {"read_text_file", "get_broken", "get_flagged", "get_big", "get_exact"});
  fs->fail_call("get_broken", EngineError::io("stdio EOF"));
  fs->set_result("get_flagged", json::Value{{"content", "no such file"}}, true);
  // {"t":"…"} is 8 bytes of frame around the text.
  fs->set_result("get_big", json::Value{{"t", std::string(kMcpRecordedResponseBytes - 8 + 1, 'x')}});
  fs->set_result("get_exact", json::Value{{"t", std::string(kMcpRecordedResponseBytes - 8, 'x')}});
  fs->set_delay(std::chrono::milliseconds(20));
  // Subscribes before the first call, so that the start of that call is among the items received.
  auto receiver = inspector->subscribe();

  auto first = mcp_client_call_tool(client, "thread-9", "read_text_file", json::Value{{"path", "a"}}, {});
  auto second = mcp_client_call_tool(client, "thread-9", "fs::read_text_file", json::Value{{"path", "b"}}, {});
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->call_id, second->call_id);
  EXPECT_EQ(first->call_id.size(), 36u);
  EXPECT_EQ(first->tool, "read_text_file");
  EXPECT_EQ(first->server, "fs");
  EXPECT_GE(first->latency_ms, 20u);
  EXPECT_EQ(inspector->call_ids_of_thread("thread-9"), (std::vector<std::string>{first->call_id, second->call_id}));
  auto record = *inspector->record(first->call_id);
  EXPECT_EQ(record.params, (json::Value{{"path", "a"}}));
  EXPECT_EQ(record.method, "tools/call");
  EXPECT_EQ(record.completion->status, "ok");
  EXPECT_EQ(record.completion->latency_ms, first->latency_ms);
  std::set<std::string> seen;
  int deliveries = 0;
  while (auto item = receiver.try_recv()) {
    ++deliveries;
    // The item for the start and the one for the finish carry the same id, so a suffix keeps them
    // apart. Two calls give four distinct items, and four deliveries show that none came twice.
    seen.insert(item->value.id + (item->value.completion ? ":done" : ":start"));
  }
  EXPECT_EQ(deliveries, 4);
  EXPECT_EQ(seen.size(), 4u);

  EXPECT_EQ(failure("get_broken"), "server error: IO error: stdio EOF");
  // A failed call returns an error and no call id, so its record is found as the newest one of
  // thread "t".
  const std::string broken_id = inspector->call_ids_of_thread("t").back();
  auto broken = inspector->record(broken_id)->completion;
  EXPECT_EQ(broken->status, "error");
  EXPECT_EQ(broken->response, "");
  EXPECT_EQ(broken->error_message, "IO error: stdio EOF");

  auto flagged = mcp_client_call_tool(client, "t", "get_flagged", json::Value::object(), {});
  ASSERT_TRUE(flagged);
  // The server did answer here, so the call itself succeeds and only the result is flagged. The
  // record still says "error", but it keeps the response and has no error message, the reverse of
  // the broken call above.
  EXPECT_TRUE(flagged->is_error);
  auto flagged_record = inspector->record(flagged->call_id)->completion;
  EXPECT_EQ(flagged_record->status, "error");
  EXPECT_EQ(flagged_record->response, R"({"content":"no such file","isError":true})");
  EXPECT_FALSE(flagged_record->error_message);

  for (const auto& [tool, cut] : {std::pair<std::string, bool>{"get_big", true}, {"get_exact", false}}) {
    auto called = mcp_client_call_tool(client, "t", tool, json::Value::object(), {});
    ASSERT_TRUE(called) << tool;
    const std::string whole = json::to_compact(called->result);
    // With the frame of 8 bytes, "get_big" is one byte over the limit and "get_exact" lands right
    // on it. Only the first may be cut, and both records then hold a response of the same length.
    EXPECT_EQ(whole.size(), kMcpRecordedResponseBytes + (cut ? 1 : 0)) << tool;
    auto completion = inspector->record(called->call_id)->completion;
    EXPECT_EQ(completion->truncated, cut) << tool;
    EXPECT_EQ(completion->response.size(), kMcpRecordedResponseBytes) << tool;
    // The whole response is kept apart only when the record had to cut it; otherwise the record is
    // complete already and there is nothing more to give.
    EXPECT_EQ(inspector->full_response(called->call_id), cut ? std::optional<std::string>(whole) : std::nullopt);
  }
}

TEST_F(McpClientTest, AMissingServerIsATransportError) {
  // A catalogue entry whose server the registry does not know.
  registry->catalogue()->replace_server_tools("ghost", {mcp::McpToolEntry{"ghost", "boo", "", {}, {}}});
  // The catalogue is enough to resolve the bare name, so the call gets as far as looking up the
  // server and fails there. No request was made, hence no inspector record.
  EXPECT_EQ(failure("boo"), "transport error: server ghost missing");
  EXPECT_EQ(inspector->record_count(), 0u);
}

TEST_F(McpClientTest, ReinventoryThroughTheTargetRefreshesWithoutDrift) {
  using invocation::InvocationOutcome;
  auto docs = add("docs", {"search"});
  auto off = add("off", {}, false);
  mcp::McpTarget target{std::make_shared<ConnectedMcpHost>(host())};
  // Sends one operation to a server through the target, as a caller outside the client would. The
  // default payload is a JSON null, which is enough for "reinventory".
  auto invoke = [&](std::string server, std::string operation, json::Value payload = json::Value()) {
    return target.invoke(invocation::Invocation::create(invocation::Principal{"t", "cli"}, invocation::TargetKind::Mcp,
                                                        invocation::TargetRef{std::move(server), std::move(operation)},
                                                        std::move(payload)),
                         {});
  };
  auto call_docs = [&] { return invoke("docs", "call", json::Value{{"tool", "search"}, {"args", json::Value::object()}}); };

  EXPECT_EQ(invoke("ghost", "reinventory").detail,
            (json::Value{{"detail", "reinventory ghost: Internal error: unknown server ghost"}}));
  InvocationOutcome disabled = invoke("off", "reinventory");
  EXPECT_EQ(disabled.result, (json::Value{{"server", "off"}, {"tools", 0}}));
  // A disabled server reports zero tools without being asked for its list.
  EXPECT_EQ(off->listings(), 0);

  // A call under the old listing comes first, so the target has already worked with one tool when
  // the listing grows to two.
  EXPECT_EQ(call_docs().result, (json::Value{{"text", R"({"content":[{"text":"search","type":"text"}]})"}, {"status", "ok"}}));
  docs->set_listing(mcp_tool_listing({"search", "fetch"}));
  InvocationOutcome refreshed = invoke("docs", "reinventory");
  EXPECT_EQ(refreshed.result, (json::Value{{"server", "docs"}, {"tools", 2}}));
  // The new listing was asked for through the target itself, so it must count as known: the target
  // stays ready, and the next call carries no "drift" in its detail.
  EXPECT_EQ(target.readiness(), invocation::targets::TargetReadiness::ready());
  InvocationOutcome after = call_docs();
  EXPECT_FALSE(after.detail.contains("drift")) << after.detail.dump();
  EXPECT_EQ(after.variant, invocation::OutcomeVariant::Ok);

  docs->fail_listing(EngineError::io("gone"));
  EXPECT_EQ(invoke("docs", "reinventory").detail, (json::Value{{"detail", "reinventory docs: IO error: gone"}}));
  // A listing that fails leaves the catalogue as it was, with the two tools of the last good one,
  // instead of emptying it.
  EXPECT_EQ(registry->catalogue()->list_catalogue_tools_of_server("docs").size(), 2u);
}

}  // namespace
}  // namespace corvane::mcp
