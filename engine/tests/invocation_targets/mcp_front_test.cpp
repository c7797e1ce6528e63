// The MCP front through the real gateway: the target id it addresses, the reply texts, the
// drift notice and the served admission that sees the real server.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/seams.h"
#include "invocation/grant/grant_evaluator.h"
#include "mcp/connected_mcp_host.h"
#include "mcp/mcp_front.h"
#include "mcp/mcp_target.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "support/fake_mcp_host.h"
#include "support/fake_mcp_transport.h"

namespace corvane::invocation::testing {
namespace {

using corvane::testing::FakeMcpHost;
using corvane::testing::mcp_tool;

// "view" is on two servers and is therefore ambiguous as a bare name. "save", "fetch" and "grep"
// are on one server each, so their bare names can be resolved.
std::shared_ptr<FakeMcpHost> sample_host() {
  auto host = std::make_shared<FakeMcpHost>();
  host->set_tools("fs", {mcp_tool("fs", "view"), mcp_tool("fs", "save")});
  host->set_tools("web", {mcp_tool("web", "fetch"), mcp_tool("web", "view")});
  host->set_tools("git", {mcp_tool("git", "grep")});
  return host;
}

TEST(McpFront, TargetIdFromTheToolName) {
  auto host = sample_host();
  struct Row {
    std::string tool;
    std::string target_id;
  };
  // A qualified name gives the text before the first `::`, whether or not that server exists:
  // "a::b::c" gives "a". A bare name gives its server only if exactly one serves it, otherwise
  // "auto".
  const std::vector<Row> rows = {
      {"fs::view", "fs"}, {"a::b::c", "a"}, {"ghost::x", "ghost"},
      {"fetch", "web"},  // one server serves it
      {"grep", "git"},   // an engine tool name served by one server goes there too
      {"view", "auto"},  // ambiguous
      {"nothing", "auto"},
  };
  for (const Row& row : rows) EXPECT_EQ(mcp::mcp_target_id(host.get(), row.tool), row.target_id) << row.tool;
  // Without a host there is no inventory to search, so a bare name falls back to "auto".
  EXPECT_EQ(mcp::mcp_target_id(nullptr, "fetch"), "auto");
}

// The test and the target share one host, so results and failures set after the gateway is built
// still take effect, and the calls it records can be read back.
struct McpFrontTest : ::testing::Test {
  std::shared_ptr<FakeMcpHost> host = sample_host();
  GatewayFixture fixture;

  // Registers the target and then builds, so a test calls this once. The default chain is empty,
  // which leaves the replies to the target and the front alone.
  std::shared_ptr<gateway::GlobalGateway> build(std::shared_ptr<const chain::EvaluatorChain> chain = empty_chain()) {
    targets::register_invocation_target(fixture.targets, std::make_shared<mcp::McpTarget>(host));
    return fixture.build(std::move(chain));
  }
};

TEST_F(McpFrontTest, RepliesAndTheNamesHandedToTheClient) {
  targets::GatewayHandle handle{build(), RunMode::Headless};
  struct Row {
    std::string tool;
    std::string handed;
    std::vector<Provenance> provenance;
    ActionStatus status;
    std::string text;
  };
  constexpr auto ok = ActionStatus::Ok;
  // The fake host answers with the name it was handed, so the text shows that "fetch" became
  // "web::fetch". The "git" row expects no provenance. An ambiguous name is Refused without a
  // call, while an unknown bare name is handed on unchanged and comes back as Failed.
  const std::vector<Row> rows = {
      {"fetch", "web::fetch", {Provenance::mcp("web")}, ok, R"({"content":[{"text":"web::fetch","type":"text"}]})"},
      {"fs::save", "fs::save", {Provenance::mcp("fs")}, ok, R"({"content":[{"text":"fs::save","type":"text"}]})"},
      {"grep", "git::grep", {}, ok, R"({"content":[{"text":"git::grep","type":"text"}]})"},
      {"view", "", {}, ActionStatus::Refused,
       "MCP call failed: ambiguous tool 'view': served by fs, web. Qualify it as `<server>::view`."},
      {"nothing", "nothing", {}, ActionStatus::Failed, "MCP call failed: unknown tool: nothing"},
  };
  for (const Row& row : rows) {
    targets::GatewayToolReply reply = mcp::call_mcp_via_gateway(handle, "thread-1", row.tool, {{"q", 1}});
    // An empty `handed` means that no call is expected. The row must not come first, because
    // `back()` needs an earlier call: at "view" the last name is still "git::grep".
    if (row.handed.empty()) {
      EXPECT_NE(host->called_names().back(), row.tool) << row.tool << ": answered without a call";
    } else {
      EXPECT_EQ(host->called_names().back(), row.handed) << row.tool;
    }
    EXPECT_EQ(reply, (targets::GatewayToolReply{row.text, row.provenance, std::nullopt, row.status})) << row.tool;
  }
  EXPECT_EQ(host->called_args().front(), (json::Value{{"q", 1}}));
}

// A qualified name is checked against the inventory first, so an unknown server or tool is Refused
// here. The bare name "nothing" in the test above does reach the client.
TEST_F(McpFrontTest, QualifiedNamesThatReachNoToolAreAnsweredWithoutACall) {
  targets::GatewayHandle handle{build(), RunMode::Headless};
  const std::pair<std::string, std::string> rows[] = {
      {"nosuch::tool", "MCP call failed: unknown MCP server 'nosuch'"},
      {"fs::no-such-tool", "MCP call failed: MCP server 'fs' has no tool 'no-such-tool'"},
  };
  for (const auto& [tool, text] : rows) {
    EXPECT_EQ(mcp::call_mcp_via_gateway(handle, "t", tool, nullptr),
              (targets::GatewayToolReply{text, {}, std::nullopt, ActionStatus::Refused}))
        << tool;
  }
  EXPECT_TRUE(host->called_names().empty());
}

// After three failures the circuit refuses the server's calls; the model is told which server
// is held off and for how long, not only that the gateway gave no result.
// A call the client did not make reaches the agent with what it means for the action: the
// user's no and a policy's block are denials, an unanswered question still needs approval.
TEST_F(McpFrontTest, ARefusedCallCarriesItsStatus) {
  using targets::ToolDispatchError;
  targets::GatewayHandle handle{build(), RunMode::Headless};
  const struct {
    ToolDispatchError error;
    ActionStatus status;
    std::string text;
  } rows[] = {
      {{ToolDispatchError::DeniedByUser{"fs::save"}}, ActionStatus::Denied, "denied by user: 'fs::save' was not run."},
      {{ToolDispatchError::BlockedByPolicy{}}, ActionStatus::Denied, "MCP call failed: blocked by policy"},
      {{ToolDispatchError::NeedsApproval{}}, ActionStatus::NeedsApproval, "MCP call failed: needs approval"},
  };
  // Each row sets a new failure for the same tool. Only the user's no has a text of its own; the
  // other two follow "MCP call failed: ". None of these answers may count against the server.
  for (const auto& row : rows) {
    host->set_failure("fs::save", row.error);
    const targets::GatewayToolReply reply = mcp::call_mcp_via_gateway(handle, "t", "fs::save", nullptr);
    EXPECT_EQ(reply.text, row.text);
    EXPECT_EQ(reply.status, row.status) << row.text;
  }
  // Three refusals in a row were no failures of the server: it is still called.
  host->set_failure("fs::save", ToolDispatchError{ToolDispatchError::DeniedByUser{"fs::save"}});
  // With the three rows above this makes six refusals in a row, twice the three errors that open a
  // circuit in the next test.
  for (int refused = 0; refused < 3; ++refused) (void)mcp::call_mcp_via_gateway(handle, "t", "fs::save", nullptr);
  const std::size_t calls = host->called_names().size();
  EXPECT_EQ(mcp::call_mcp_via_gateway(handle, "t", "fs::save", nullptr).text, "denied by user: 'fs::save' was not run.");
  // One more recorded call proves that the seventh attempt reached the client and was not answered
  // by an open circuit.
  EXPECT_EQ(host->called_names().size(), calls + 1);
}

TEST_F(McpFrontTest, AnOpenCircuitSaysWhichServerIsHeldOffAndForHowLong) {
  // The wall clock stands still for the whole test, so the wait in the expected text is the same
  // however long the calls take.
  const auto frozen = std::chrono::system_clock::now();
  ScopedSeams clock({.wall_now = [frozen] { return frozen; }});
  using targets::ToolDispatchError;
  host->set_failure("web::fetch", ToolDispatchError{ToolDispatchError::TransportError{"connection reset"}});
  targets::GatewayHandle handle{build(), RunMode::Headless};
  // Three transport errors are enough to open the circuit, which the later text reports as 3/3.
  // Until then each call shows the transport error itself.
  for (int failed = 0; failed < 3; ++failed) {
    EXPECT_EQ(mcp::call_mcp_via_gateway(handle, "t", "web::fetch", nullptr).text,
              "MCP call failed: transport error: connection reset");
  }
  const std::size_t calls = host->called_names().size();
  targets::GatewayToolReply held_off = mcp::call_mcp_via_gateway(handle, "t", "web::fetch", nullptr);
  EXPECT_EQ(held_off.status, ActionStatus::Failed);
  // The front's own "empty gateway result" is followed by the gateway's reason. That names the
  // circuit by kind and server, `mcp:web`, so the model can tell what is held off.
  EXPECT_EQ(held_off.text,
            "MCP call failed: empty gateway result — circuit open: mcp:web (3/3 errors in window) — class B, "
            "retry after ~20s");
  EXPECT_EQ(host->called_names().size(), calls) << "the held-off server is not called";
}

TEST_F(McpFrontTest, AnImageReachesTheModelAsAShortDescription) {
  targets::GatewayHandle handle{build(), RunMode::Headless};
  // The data is base64, where four characters carry three bytes: 4,000 characters without padding
  // make the 3,000 bytes in the description.
  host->set_result("fs::view", json::Value{{"content", json::Value::array({json::Value{
                                                           {"type", "image"}, {"mimeType", "image/png"},
                                                           {"data", std::string(4000, 'A')}}})}});
  EXPECT_EQ(mcp::call_mcp_via_gateway(handle, "t", "fs::view", nullptr).text,
            R"({"content":[{"text":"[image/png, 3,000 bytes]","type":"text"}]})");
}

// The first call has nothing to compare with and the second sees the same tools, so neither has a
// notice. Adding "move" takes the server from two tools to three, and the next call reports it.
TEST_F(McpFrontTest, DriftIsNoticedOnceAfterTheInventoryChanges) {
  targets::GatewayHandle handle{build()};
  EXPECT_FALSE(mcp::call_mcp_via_gateway(handle, "t", "fs::view", nullptr).notice);
  EXPECT_FALSE(mcp::call_mcp_via_gateway(handle, "t", "fs::view", nullptr).notice);
  host->set_tools("fs", {mcp_tool("fs", "view"), mcp_tool("fs", "save"), mcp_tool("fs", "move")});
  auto drifted = mcp::call_mcp_via_gateway(handle, "t", "fs::view", nullptr);
  // Drift is only a notice: the call that finds it still runs and succeeds.
  EXPECT_EQ(drifted.status, ActionStatus::Ok);
  EXPECT_EQ(drifted.notice,
            "MCP server 'fs' changed its tool inventory mid-session — re-inventoried (3 tool(s) now)");
  // The changed inventory is now the known one, so the same change is not reported twice.
  EXPECT_FALSE(mcp::call_mcp_via_gateway(handle, "t", "fs::view", nullptr).notice);
}

TEST_F(McpFrontTest, AdmissionSeesTheServerABareNameResolvesTo) {
  // Only the server "fs" is on the list. The front must therefore resolve a bare name before the
  // chain runs, or the rule would have no server to compare.
  auto admission = std::make_shared<const grant::ServedAdmission>(
      grant::ServedAdmission::from_lists(std::vector<std::string>{"fs"}, std::nullopt, std::nullopt));
  auto evaluator = std::make_shared<grant::GrantEvaluator>(nullptr, admission);
  // Wraps the grant evaluator as an input-stage policy that blocks, so a refusal comes before the
  // target is invoked and the host records no call.
  auto chain = scripted_chain({ScriptedPolicy{TargetKind::Mcp, ChainStage::Input, "floor:authz",
                                              [evaluator](EvalContext& context) { return evaluator->evaluate(context); },
                                              0, GuardAction::Block}});
  targets::GatewayHandle handle{build(std::move(chain))};

  // "fetch" is served by web alone, which the served configuration does not admit.
  targets::GatewayToolReply refused = mcp::call_mcp_via_gateway(handle, "t", "fetch", nullptr);
  EXPECT_EQ(refused.status, ActionStatus::Denied);
  EXPECT_TRUE(refused.text.starts_with("MCP call denied: ")) << refused.text;
  EXPECT_TRUE(host->called_names().empty());

  // "save" is served by "fs" alone, so the same kind of bare name passes and is handed on as
  // "fs::save".
  targets::GatewayToolReply admitted = mcp::call_mcp_via_gateway(handle, "t", "save", nullptr);
  EXPECT_EQ(admitted.status, ActionStatus::Ok);
  EXPECT_EQ(host->called_names(), std::vector<std::string>{"fs::save"});
}

// Uses a real client and host over a fake transport, since the stop has to travel from the front
// through the gateway down to a call that is still waiting.
TEST(McpFrontStop, TheTurnsStopEndsACallAtOnce) {
  using namespace std::chrono_literals;
  auto registry = mcp::new_mcp_server_registry(mcp::new_mcp_catalogue());
  auto slow = std::make_shared<corvane::testing::FakeMcpTransport>(corvane::testing::mcp_tool_listing({"get_report"}));
  mcp::McpServerConfig config;
  config.kind.variant = mcp::McpServerKind::Stdio{"slow", {}, std::nullopt};
  config.id = config.label = "slow";
  ASSERT_TRUE(registry->register_mcp_server(config, slow));
  // The delay is set only after registration, so it holds up the tool call and not the setup.
  slow->set_delay(30s);
  auto host = std::make_shared<const mcp::ConnectedMcpHost>(mcp::McpPolicy{},
                                                            mcp::McpClient{registry, mcp::new_mcp_inspector()});
  GatewayFixture fixture;
  targets::register_invocation_target(fixture.targets, std::make_shared<mcp::McpTarget>(host));
  targets::GatewayHandle handle{fixture.build()};
  std::stop_source stop;
  // Captures `stop` by reference, so it must be declared after it: locals are destroyed in reverse
  // order, and the jthread joins before `stop` goes away.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  targets::GatewayToolReply reply = mcp::call_mcp_via_gateway(handle, "t", "slow::get_report", nullptr, stop.get_token());
  // The stop comes after 0.2 s and the reply would take 30 s. A limit of 5 s leaves room for a
  // slow machine and still shows that the call did not wait for the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(reply.status, ActionStatus::Failed) << reply.text;
}

// Scripted outcomes reach the front's fallback texts without any MCP host behind the target.
TEST(McpFrontTexts, OutcomesWithoutAResultOrDenialRecord) {
  struct Row {
    InvocationOutcome outcome;
    std::string text;
    std::optional<std::string> notice;
  };
  // Without a record the reason falls back to "denied" and the guidance to nothing, which leaves
  // the dash and a space at the end of the text.
  InvocationOutcome denied;
  denied.variant = OutcomeVariant::Denied;
  InvocationOutcome denied_with_record = denied;
  denied_with_record.denial = Denial{"plugin:x", "not today", "ask later"};
  // The front does not show the outcome's own "boom" and says only that the result was empty.
  InvocationOutcome empty_error = targets::invocation_error_outcome("boom");
  // A `drift` that is not an object still gives a notice, with "?" for the server and 0 for the
  // tool count. A result object with `text` is shown as that bare text, not as JSON.
  InvocationOutcome odd_drift;
  odd_drift.result = json::Value{{"text", "fine"}};
  odd_drift.detail = json::Value{{"drift", 7}};
  const std::vector<Row> rows = {
      {denied, "MCP call denied: denied — ", std::nullopt},
      {denied_with_record, "MCP call denied: not today — ask later", std::nullopt},
      {empty_error, "MCP call failed: empty gateway result", std::nullopt},
      {odd_drift, "fine",
       "MCP server '?' changed its tool inventory mid-session — re-inventoried (0 tool(s) now)"},
  };
  for (const Row& row : rows) {
    GatewayFixture fixture;
    // The lambda owns a copy of the row's outcome and returns it for whatever it is asked, so the
    // tool name "fetch" has no influence on the reply.
    targets::register_invocation_target(
        fixture.targets, std::make_shared<ScriptedTarget>(TargetKind::Mcp, [outcome = row.outcome](const Invocation&, std::stop_token) {
          return outcome;
        }));
    targets::GatewayHandle handle{fixture.build()};
    targets::GatewayToolReply reply = mcp::call_mcp_via_gateway(handle, "t", "fetch", nullptr);
    EXPECT_EQ(reply.text, row.text);
    EXPECT_EQ(reply.notice, row.notice);
  }
}

}  // namespace
}  // namespace corvane::invocation::testing
