/*
 * Runs agent tool calls through routing and the permission gates, and checks which stage answers
 * and with what text. Two free tests cover the pure decisions: which route a name takes, and
 * whether a resolved action would change the engine's own permissions. The others share a fixture
 * that starts with a trusted workspace, no approver and no hooks, sends calls through one helper
 * and compares whole outcomes. No worker or daemon runs, so a built-in call that passes the gates
 * ends in the router's refusal and changes no file. Checkpoints are taken after approval but
 * before the router, so they appear even though the write itself does not happen.
 */
#include "agent/actions/tool_dispatch.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "agent/approver.h"
#include "agent/records/checkpoint_journal.h"
#include "agent/gates/hooks.h"
#include "agent/run_events.h"
#include "agent/tool_context.h"
#include "config/data_dirs.h"
#include "core/json.h"
#include "core/seams.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "mcp/mcp_target.h"
#include "cells/cells_registry.h"
#include "cells/connector_catalogue.h"
#include "platform/process.h"
#include "support/fake_cells_registry.h"
#include "support/fake_mcp_host.h"
#include "support/fixed_worker_catalogue.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "support/scripted_approver.h"
#include "support/temp_workspace.h"
#include "tools/action_router.h"

namespace corvane::agent {
namespace {

using corvane::testing::TempDir;
using corvane::testing::ScriptedApprover;
using corvane::testing::TempWorkspace;
using corvane::testing::read_text;
using corvane::testing::write_text;
namespace targets = invocation::targets;

// The type decides the last field of the expected route: the "write" cell w yields true, while the
// default "read" cells yield false.
cells::CellDef cell(std::string id, std::string type = "read") {
  cells::CellDef def;
  def.id = std::move(id);
  def.name = def.id;
  def.type = std::move(type);
  def.enabled = true;
  return def;
}

cells::ConnectorDef connector(std::string slug, std::string name, std::vector<std::string> tools) {
  cells::ConnectorDef def;
  // The slug is copied here before the next line moves it away. In the opposite order the id would
  // be taken from a moved-from string.
  def.id = slug;
  def.slug = std::move(slug);
  def.name = std::move(name);
  def.tools = std::move(tools);
  return def;
}

// A default route, written {}, means that the name belongs to the engine's built-ins. The order of
// the fields is kind, target, action and the flag for a writing cell.
TEST(ToolRouteTest, NamesGoToTheirRoute) {
  AgentToolContext context;
  auto host = std::make_shared<corvane::testing::FakeMcpHost>();
  // Both servers offer "view" and one alone offers "fetch", so the bare names cover the ambiguous
  // and the unique case.
  host->set_tools("fs", {corvane::testing::mcp_tool("fs", "view"), corvane::testing::mcp_tool("fs", "save")});
  host->set_tools("web", {corvane::testing::mcp_tool("web", "fetch"), corvane::testing::mcp_tool("web", "view")});
  context.mcp = host;
  auto cells = std::make_shared<corvane::testing::FakeCellsRegistry>();
  // With both "a" and "a.b" present, "cell.a.b.run" could be split as a plus "b.run" or as a.b
  // plus "run". The second is expected, so the id may itself contain dots.
  cells->set_cells({cell("a"), cell("a.b"), cell("w", "write")});
  context.cells = cells;
  auto registry = std::make_shared<cells::ConnectorRegistry>();
  // The first connector can be reached by slug or by name, and the route keeps whichever spelling
  // the call used. The second has an empty name, which must not make "connector." match it.
  registry->connectors = {connector("x", "Xeno", {"z"}), connector("xy", "", {"q"})};
  context.connectors = registry;

  using Kind = actions::ToolRoute::Kind;
  struct Case {
    std::string tool;
    actions::ToolRoute expected;
  };
  const Case cases[] = {
      {"fs::view", {Kind::Mcp, "", "", false}},
      {"fetch", {Kind::Mcp, "", "", false}},
      // A name with "::" never reaches the engine's own tools, nor a bare name servers offer:
      // MCP answers that the tool is missing, the server unknown or the name ambiguous.
      {"view", {Kind::Mcp, "", "", false}},         // two servers serve it
      {"fs::missing", {Kind::Mcp, "", "", false}},  // not in the catalogue
      {"nosuch::tool", {Kind::Mcp, "", "", false}},
      {"read_file::x", {Kind::Mcp, "", "", false}},
      {"nothing", {}},
      {"read_file", {}},     // the engine's own name
      {"cell.a.b.run", {Kind::Cell, "a.b", "run", false}},
      {"cell.a.run", {Kind::Cell, "a", "run", false}},
      {"cell.w.send", {Kind::Cell, "w", "send", true}},
      {"cell.a.", {}},
      {"cell.", {}},
      {"cell.c.run", {}},
      {"connector.x.z", {Kind::Connector, "x", "", false}},
      {"connector.Xeno.z", {Kind::Connector, "Xeno", "", false}},
      {"connector.x.y", {}},  // x offers no tool y: a built-in
      {"connector.xy.q", {Kind::Connector, "xy", "", false}},
      {"connector.", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(actions::route_agent_tool(context, c.tool), c.expected) << c.tool;
  // Dropping the host leaves the "::" in the name as the sole ground for choosing the MCP route.
  context.mcp = nullptr;
  EXPECT_EQ(actions::route_agent_tool(context, "mute::anything"), (actions::ToolRoute{Kind::Mcp, "", "", false}))
      << "without MCP at all a qualified name is still no built-in";
}

// Only the presence of a refusal is compared, not its text. Reads of the same files pass, and so
// does a write to another file in .corvane, so the rule concerns particular files and changes to
// them rather than the directory as such.
TEST(SelfApprovalTest, ChangesToPermissionsHooksAndTheHomeAreRefused) {
  TempWorkspace workspace;
  workspace.file(".corvane/allow.json", "{}");
  // Gives directory x an allow.json, so that moving x to .corvane would bring in permissions
  // without naming that file in the call.
  workspace.file("x/allow.json", "{}");
  // Places the engine's home inside the workspace, so that a relative path such as
  // engine-home/trust.json leads into it.
  ScopedEnv home("CORVANE_HOME", (workspace.root() / "engine-home").string());
  struct Case {
    std::string tool;
    std::string args;
    bool refused;
  };
  const Case cases[] = {
      {"write_file", R"({"path":".corvane/allow.json","content":"{}"})", true},
      {"write_file", R"({"path":"./.corvane//allow.json","content":"{}"})", true},
      {"edit_file", R"({"path":".corvane/hooks.toml","search":"a","replace":"b"})", true},
      {"file.move", R"({"path":"x","to":".corvane"})", true},
      {"dir.delete", R"({"path":"."})", true},
      {"write_file", R"({"path":"engine-home/trust.json","content":"{}"})", true},
      // The project's MCP servers start at the next boot.
      {"write_file", R"({"path":".mcp.json","content":"{}"})", true},
      {"file.move", R"({"path":"x","to":".mcp.json"})", true},
      {"write_file", R"({"path":".corvane/notes.md","content":"."})", false},
      {"write_file", R"({"path":"src/a.py","content":""})", false},
      {"read_file", R"({"path":".corvane/allow.json"})", false},
      {"shell", R"({"cmd":"ls"})", false},
      // Any spelling that a worker serves as a change of files is judged as that change.
      {"WRITE_FILE", R"({"path":".corvane/allow.json","content":"{}"})", true},
      {"write", R"({"path":".corvane/hooks.toml","content":""})", true},
      {"create_file", R"({"path":"engine-home/trust.json","content":"{}"})", true},
      {"Write_File", R"({"path":"src/a.py","content":""})", false},
      {"READ_FILE", R"({"path":".corvane/allow.json"})", false},
  };
  // Must stay alive through the loop, since the spellings in the last rows are resolved against
  // what this catalogue serves.
  corvane::testing::ScopedWorkerCatalogue workers({"file.create", "file.read.raw"});
  for (const Case& c : cases) {
    // The tool name is resolved to an action first, and the refusal is judged on that action. That
    // is why WRITE_FILE and create_file get the same verdict as write_file. The arguments are
    // dereferenced unchecked, so each row needs valid JSON.
    const auto action = actions::resolve_builtin_action(workspace.root(), c.tool, *json::parse(c.args));
    EXPECT_EQ(actions::self_approval_refusal(workspace.root(), action).has_value(), c.refused)
        << c.tool << " " << c.args;
  }
}

// Holds the state that the calls of one test share, so an approval given in one call still counts
// in the next. A new fixture is built for each test, which keeps such approvals from leaking
// between tests.
struct ToolDispatchTest : ::testing::Test {
  TempWorkspace workspace;
  // Kept apart from the workspace, so journal files never mix with the files the tools act on.
  TempDir checkpoints;
  AgentToolContext context;
  std::shared_ptr<corvane::testing::RecordingEventSink> events = std::make_shared<corvane::testing::RecordingEventSink>();
  TouchedSet touched;
  // Takes the variable out of play while the test runs, so a value inherited from the shell cannot
  // change which calls the safety floor stops.
  ScopedEnv floor{"CORVANE_FLOOR_MODE", std::nullopt};

  ToolDispatchTest() {
    context.workspace = workspace.root();
    context.events = events;
    // Without trust the gates could raise a trust question first, and the tests would no longer
    // see the approval behaviour they are after.
    context.posture->trust_workspace();
  }

  // Sends one call through all gates. Besides the parsed JSON, dispatch takes one plain string,
  // which is built here from "cmd" for shell and from "path" otherwise:
  // {"path":"a.txt","content":"x"} gives "a.txt". A missing or non-string value gives an empty
  // string.
  ActionOutcome dispatch(std::string_view tool, std::string_view args_json,
                       records::CheckpointJournal* journal = nullptr) {
    json::Value args = *json::parse(args_json);
    // Points into args, so args has to outlive it and must not change before the string is copied
    // out.
    const json::Value* path = json::member(args, tool == "shell" ? "cmd" : "path");
    std::string arguments = path && path->is_string() ? path->get<std::string>() : "";
    return actions::dispatch_agent_tool(context, touched, tool, arguments, args, journal);
  }

  // A call that passed every gate reaches the action router, which here has neither a worker
  // nor a daemon to run it: its refusal comes back with the router's status.
  static ActionOutcome routed(std::string_view tool) {
    // Although the status reads Refused, equality with this outcome is how the tests prove that a
    // call was let through. A gate's own refusal carries a different text.
    return {tools::no_worker_refusal(tool), ActionStatus::Refused};
  }
};

// Session approval is given first to show that it does not outrank a hook. The pattern "read"
// catches read_file, exit code 2 blocks the call, and what the command wrote to stderr becomes the
// reason in the outcome.
TEST_F(ToolDispatchTest, HookBlocksEvenInAutoModeAndForReading) {
  context.posture->approve_session();
  context.hooks = std::make_shared<const HookSet>(HookSet{{"PreToolUse", "echo no reading today >&2; exit 2", "read"}});
  ActionOutcome outcome = dispatch("read_file", R"({"path":"a.txt"})");
  EXPECT_EQ(outcome, (ActionOutcome{"blocked by hook: no reading today", ActionStatus::Refused}));
  auto notices = events->of<RunEvent::Notice>();
  // Fatal on purpose: the next line indexes the list, which must not be empty.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].source, "hook");
}

// The write is answered with the read-only text rather than the approval text, so this gate speaks
// before the question of permission. A read in the same turn still gets as far as the router.
TEST_F(ToolDispatchTest, ReadOnlyTurnTexts) {
  context.read_only_turn = true;
  EXPECT_EQ(dispatch("write_file", R"({"path":"a.txt","content":"x"})"),
            (ActionOutcome{"blocked: 'write_file' is a write action and this turn is read-only. Switch to coding or goal "
                         "mode to make changes.",
                         ActionStatus::Refused}));
  EXPECT_EQ(dispatch("read_file", R"({"path":"a.txt"})"), routed("read_file"));
  EXPECT_FALSE(std::filesystem::exists(workspace.root() / "a.txt"));
}

TEST_F(ToolDispatchTest, AllowAlwaysPersistsAndDeniedCallsTakeNoCheckpoint) {
  // Answers are used in order: the first write is denied, the second approves the whole session. A
  // third question finds the script used up and, as the last dispatch shows, counts as a denial.
  auto approver = std::make_shared<ScriptedApprover>(
      std::vector<ApprovalDecision>{ApprovalDecision::Deny, ApprovalDecision::ApproveSession});
  context.approver = approver;
  workspace.file("a.txt", "before\n");
  records::CheckpointJournal journal = records::open_checkpoint_journal(checkpoints.path(), workspace.root());

  EXPECT_EQ(dispatch("write_file", R"({"path":"a.txt","content":"after\n"})", &journal),
            (ActionOutcome{"denied by user: 'write_file' was not run.", ActionStatus::Denied}));
  // A denied call leaves no trace in memory or on disk. Opening the journal creates no file by
  // itself, so the file's absence shows that nothing was recorded.
  EXPECT_TRUE(journal.checkpoints.empty());
  EXPECT_FALSE(std::filesystem::exists(journal.file));

  EXPECT_EQ(dispatch("write_file", R"({"path":"a.txt","content":"after\n"})", &journal), routed("write_file"));
  // The session approval has switched the mode, which is why the write to b.txt below adds no
  // question and the count stays at two.
  EXPECT_EQ(context.posture->mode(), runtime::PermissionMode::Auto);
  EXPECT_EQ(dispatch("write_file", R"({"path":"b.txt","content":"b"})", &journal), routed("write_file"));
  EXPECT_EQ(approver->asked().size(), 2u);
  // The enforcing safety floor still asks before a destructive call.
  EXPECT_EQ(dispatch("delete_file", R"({"path":"b.txt"})", &journal).text, "denied by user: 'delete_file' was not run.");
  EXPECT_EQ(approver->asked().size(), 3u);
  // Four calls were made but only two were allowed, the writes to a.txt and b.txt. The denied
  // delete adds no third entry.
  ASSERT_EQ(journal.checkpoints.size(), 2u);
  // Holds the contents from before the write, read while the file was still untouched.
  EXPECT_EQ(journal.checkpoints[0], (records::Checkpoint{"a.txt", true, "before\n"}));
}

// A question that got no answer runs nothing, and says the call still needs approval rather
// than that the user refused it.
TEST_F(ToolDispatchTest, AnUnansweredQuestionRunsNothingAndStillNeedsApproval) {
  context.approver = std::make_shared<ScriptedApprover>(std::vector<ApprovalDecision>{ApprovalDecision::Unanswered});
  // The wording is the same as when no approver is set at all; the status tells the caller that
  // approval may still be given.
  EXPECT_EQ(dispatch("write_file", R"({"path":"a.txt","content":"x"})"),
            (ActionOutcome{"blocked: 'write_file' needs your approval (permission mode 'ask'). Switch to auto (⌃P) or "
                         "pre-allow with `/trust allow write_file a.txt`.",
                         ActionStatus::NeedsApproval}));
  EXPECT_FALSE(std::filesystem::exists(workspace.root() / "a.txt"));
}

// No approver is set, so in ask mode the call is blocked with a hint instead of waiting. After
// session approval the mode no longer stops writes, yet a change to allow.json is still refused,
// because otherwise a run could extend its own permissions.
TEST_F(ToolDispatchTest, HeadlessAskAndSelfApprovalRefusals) {
  EXPECT_EQ(dispatch("write_file", R"({"path":"a.txt","content":"x"})").text,
            "blocked: 'write_file' needs your approval (permission mode 'ask'). Switch to auto (⌃P) or pre-allow "
            "with `/trust allow write_file a.txt`.");
  context.posture->approve_session();
  ActionOutcome refused = dispatch("write_file", R"({"path":".corvane/allow.json","content":"{\"rules\":[]}"})");
  EXPECT_FALSE(refused.succeeded());
  EXPECT_TRUE(refused.text.starts_with("blocked: 'write_file' would change .corvane/allow.json"));
  EXPECT_FALSE(std::filesystem::exists(workspace.root() / ".corvane" / "allow.json"));
}

// Checks the text, the status and the final flag, which marks a result as untrusted. It is true
// for the failed calls as well as for the successful one.
TEST_F(ToolDispatchTest, McpResultsAreUntrustedAndNamesWithColonsNeverRunAsBuiltIns) {
  auto host = std::make_shared<corvane::testing::FakeMcpHost>();
  host->set_tools("fs", {corvane::testing::mcp_tool("fs", "view")});
  host->set_tools("web", {corvane::testing::mcp_tool("web", "fetch"), corvane::testing::mcp_tool("web", "view")});
  context.mcp = host;
  targets::TargetTable table = targets::new_stub_target_table();
  // The target goes into the table before the gateway is built from it, and it uses the same host
  // as the context, so routing and execution see one catalogue.
  targets::register_invocation_target(table, std::make_shared<mcp::McpTarget>(host));
  invocation::gateway::install_global_gateway(
      invocation::gateway::GlobalGateway::create(invocation::testing::empty_chain(), table));
  context.posture->approve_session();
  struct Row {
    std::string tool;
    ActionOutcome expected;
  };
  // The answer to "fetch" contains "web::fetch", which shows that the bare name was resolved to
  // the one server offering it before the call was made.
  const Row rows[] = {
      {"fetch", {R"({"content":[{"text":"web::fetch","type":"text"}]})", ActionStatus::Ok, std::nullopt, true}},
      {"view",
       {"MCP call failed: ambiguous tool 'view': served by fs, web. Qualify it as `<server>::view`.",
        ActionStatus::Refused, std::nullopt, true}},
      {"nosuch::read_file", {"MCP call failed: unknown MCP server 'nosuch'", ActionStatus::Refused, std::nullopt, true}},
      {"fs::no-such-tool", {"MCP call failed: MCP server 'fs' has no tool 'no-such-tool'", ActionStatus::Refused, std::nullopt, true}},
  };
  for (const Row& row : rows) EXPECT_EQ(dispatch(row.tool, R"({"path":"a.txt"})"), row.expected) << row.tool;
  EXPECT_FALSE(std::filesystem::exists(workspace.root() / "a.txt"));

  // In an untrusted workspace such names are answered at once: no trust question waits.
  context.posture = std::make_shared<runtime::RunPosture>();
  auto approver = std::make_shared<ScriptedApprover>(std::vector<ApprovalDecision>{});
  context.approver = approver;
  for (const char* tool : {"mute::anything", "view", "fs::no-such-tool"}) {
    EXPECT_TRUE(dispatch(tool, R"({"path":"a.txt"})").text.starts_with("MCP call failed: ")) << tool;
  }
  // The script is empty, so this count is the proof that nobody was asked.
  EXPECT_TRUE(approver->asked().empty());
}

// Opens the journal with an independent implementation, so a change to the sealed format cannot
// pass just because writer and reader changed together. It needs /usr/bin/python3 with the
// cryptography package.
TEST_F(ToolDispatchTest, WrittenFileLeavesASealedCheckpointPythonCanOpen) {
  context.posture->approve_session();
  workspace.file("main.py", "print('before')\n");
  records::CheckpointJournal journal = records::open_checkpoint_journal(checkpoints.path(), workspace.root());
  EXPECT_EQ(dispatch("write_file", R"({"path":"main.py","content":"print('after')\n"})", &journal),
            routed("write_file"));
  // Skips the 8-byte CRVNCP1: prefix, decodes the base64, and takes the first 12 bytes as the
  // nonce and the rest as ciphertext with its tag. Decryption raises an error if the key or a byte
  // is wrong. The last line of the plain text must be the newest record as JSON, so a trailing
  // newline there would break the script.
  const char* script = R"(import base64, json, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key = open(sys.argv[1], 'rb').read()
data = open(sys.argv[2], 'rb').read()
raw = base64.b64decode(data[len(b'CRVNCP1:'):])
line = AESGCM(key).decrypt(raw[:12], raw[12:], None).decode('utf-8').split('\n')[-1]
sys.stdout.write(json.loads(line)['before'])
)";
  platform::ProcessSpec spec;
  // With -c, sys.argv[0] is "-c" itself, so the key file becomes argv[1] and the journal argv[2].
  spec.argv = {"/usr/bin/python3", "-c", script,
               (config::resolve_data_dir("CORVANE_CATALOG_DIR", "catalog") / "secret.key").string(),
               journal.file.string()};
  spec.environment = platform::current_environment();
  auto ran = platform::run_process(spec);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->stdout_text, "print('before')\n") << ran->stderr_text;
}

}  // namespace
}  // namespace corvane::agent
