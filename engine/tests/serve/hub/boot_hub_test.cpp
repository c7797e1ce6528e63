// The boot hub: the twelve target slots, the published token limits and caps, the
// process-wide gateway journaling what passes it, the direct model route, the connectors
// switch and the gateway adaptor.

#include "serve/boot/gateway_phase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "cells/cell_files.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "invocation/gateway/direct.h"
#include "invocation/grant/served_admission.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/journal/invocation_journal.h"
#include "invocation/targets/artifact_target.h"
#include "cells/cell_target.h"
#include "cells/connector_target.h"
#include "invocation/targets/hop.h"
#include "mcp/mcp_target.h"
#include "routing/model_target.h"
#include "research/search_target.h"
#include "invocation/targets/stub.h"
#include "invocation/gateway/subagent_target.h"
#include "invocation/targets/worker_target.h"
#include "published_config/config_cache.h"
#include "link/frame_sink.h"
#include "published_config/config_document.h"
#include "research/research_store_access.h"
#include "research/local_research_store.h"
#include "research/research_engine.h"
#include "routing/routing_client.h"
#include "routing/token_caps.h"
#include "serve/boot/state_phase.h"
#include "serve/boot/agent_phase.h"
#include "serve/turn/turn_driver.h"
#include "skills/model_skill_proposer.h"
#include "support/fake_tool_endpoint.h"
#include "support/scripted_model_client.h"
#include "support/temp_dir.h"

namespace corvane::serve::boot {
namespace {

namespace fs = std::filesystem;
using invocation::TargetKind;
using namespace invocation::targets;
using invocation::gateway::SubAgentTarget;
using cells::CellDef;
using cells::CellTarget;
using cells::CellTool;
using cells::ConnectorTarget;
using mcp::McpTarget;
using research::install_research_store_access;
using research::installed_research_store_access;
using research::SearchTarget;
using routing::ModelTarget;

// The boot lines are compared word for word and in order, so a change of wording at boot must be
// made here too. The zeros stand for a scope that grants nothing.
const std::string kIssuedNothing = "corvane: issued scope (floor:authz authority) — mcp=0 cells=0 connectors=0";
// The two gateway lines differ by the research seeds: the tests expect BOUND for a hub built with
// seeds and unbound for one built with a null pointer.
const std::string kGatewayBound = "corvane: L1/L2 gateway installed (worker + sub-agent + model + search BOUND)";
const std::string kGatewayUnbound = "corvane: L1/L2 gateway installed (worker + sub-agent + model + search unbound)";
const std::string kDirectRoute = "corvane: direct model route installed (loop model calls L1-governed)";

template <typename T>
bool holds(const TargetTable& table, TargetKind kind) {
  // The cast gives null both for another target type and for an empty slot, so false does not tell
  // the two apart.
  return dynamic_cast<const T*>(table.slot(kind).get()) != nullptr;
}

// A temporary home and workspace, and a routing client over a scripted model client.
class HubBoot : public ::testing::Test {
 protected:
  HubBoot() {
    routing_client = std::make_shared<const routing::RoutingClient>(routing::new_routing_client(scripted));
  }

  // Builds a hub and replaces the content of lines with the status lines printed during that build
  // alone. A null served or latest stands for no such configuration.
  BootHub build(std::shared_ptr<const research::ResearchState> seeds, const published_config::ResolvedConfig* served,
                std::vector<std::string>& lines, const published_config::ResolvedConfig* latest = nullptr) {
    ScopedStatusCapture capture;
    BootHub hub = build_boot_hub(std::move(seeds), routing_client, served, latest);
    lines = capture.lines();
    return hub;
  }

  // The order of these members matters: the directories come before the variable and the
  // current-directory guard that use their paths, and are destroyed after them.
  testing::TempDir home;
  testing::TempDir workspace;
  ScopedEnv home_variable{"CORVANE_HOME", home.path().string()};
  // Both switches start unset, so values in the shell that runs the tests cannot change which
  // parts of the hub are built.
  ScopedEnv connectors{"CORVANE_CONNECTORS", std::nullopt};
  ScopedEnv review{"CORVANE_REVIEW", std::nullopt};
  corvane::testing::ScopedCurrentDir cwd{workspace.path()};
  // scripted must exist before the constructor body wraps it in the routing client; the tests keep
  // this pointer to read the calls that arrive at the far end.
  std::shared_ptr<testing::ScriptedModelClient> scripted = std::make_shared<testing::ScriptedModelClient>();
  std::shared_ptr<const routing::RoutingClient> routing_client;
};

// Expects the direct-route line, which a process prints once, so this has to be the first test to
// build a hub in its process.
TEST_F(HubBoot, ServedConfigurationWiresEverySlotAndTheGatewayJournals) {
  published_config::ResolvedConfig served;
  served.token_limits = json::Value{{"perDay", 500}};
  // Two entries are published, but the second has a blank componentKind and is dropped, hence "1
  // cap(s) active" and an installed list of size 1.
  served.token_caps = json::Value::array({{{"componentKind", "turn"}, {"capTokens", 10}}, {{"componentKind", " "}}});
  served.adaptation_model = "adapt-model";

  auto early = invocation::gateway::global_gateway();  // a default gateway made before boot
  std::vector<std::string> lines;
  BootHub hub = build(research::load_research_state(), &served, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"corvane: token caps (published): 1 cap(s) active", kIssuedNothing,
                                             kGatewayBound, kDirectRoute}));
  ASSERT_TRUE(hub.gateway);
  EXPECT_NE(early, hub.gateway);
  EXPECT_EQ(invocation::gateway::global_gateway(), hub.gateway);
  ASSERT_TRUE(routing::installed_component_token_caps());
  EXPECT_EQ(routing::installed_component_token_caps()->size(), 1u);

  // The model target runs on a copy carrying the served limits; the boot's client keeps its own.
  const auto& copy = dynamic_cast<const routing::RoutingClient&>(hub.model_target->routing());
  // The published perDay of 500 turns up as the daily limit. It must be set on a copy, because the
  // boot's client is shared and const.
  EXPECT_EQ(copy.limits.daily, std::optional<std::uint64_t>(500));
  EXPECT_FALSE(routing_client->limits.daily);
  ASSERT_TRUE(hub.gateway_adaptor);
  EXPECT_EQ(hub.gateway_adaptor->model(), "adapt-model");
  EXPECT_TRUE(hub.mcp_host && hub.cells_registry && hub.connector_catalogue);
  EXPECT_TRUE(hub.research) << "research is on: turns get the engine the search target runs on";

  const TargetTable& table = hub.gateway->targets();
  EXPECT_EQ(table.slot(TargetKind::Model), hub.model_target);
  EXPECT_TRUE(holds<WorkerTarget>(table, TargetKind::Worker));
  EXPECT_TRUE(holds<SubAgentTarget>(table, TargetKind::Subagent));
  EXPECT_TRUE(holds<SearchTarget>(table, TargetKind::Search));
  EXPECT_TRUE(holds<ArtifactTarget>(table, TargetKind::Artifact));
  EXPECT_TRUE(holds<HopTarget>(table, TargetKind::Hop));
  EXPECT_TRUE(holds<McpTarget>(table, TargetKind::Mcp));
  EXPECT_TRUE(holds<CellTarget>(table, TargetKind::Cell));
  EXPECT_TRUE(holds<ConnectorTarget>(table, TargetKind::Connector));

  // A model call on the direct route passes the process-wide gateway, reaches the model
  // target and the routed client, and is journaled.
  threads::ChatMessage message;
  message.role = "user";
  message.content = "hello";
  auto reply = invocation::gateway::direct_routes().direct_oneshot(
      *routing_client, "probe-model", std::vector<threads::ChatMessage>{message}, "probe", ModelUsageKind::Chat, false,
      std::nullopt);
  ASSERT_TRUE(reply) << reply.error().display();
  ASSERT_EQ(scripted->calls().size(), 1u);
  // The expected text takes the model name from the recorded call, so the check holds for
  // whichever name the router passes on.
  EXPECT_EQ(*reply, "reply from " + scripted->calls()[0].model);
  // The adaptor reaches the adaptation role's model through the same gateway.
  const auto proposals = hub.gateway_adaptor->propose_skills("learned");
  ASSERT_EQ(scripted->calls().size(), 2u);
  // The adaptor wraps the learned state in its own prompt, and the single reply comes back as a
  // list with one proposal.
  EXPECT_EQ(scripted->calls()[1].last_content, "Learned state:\nlearned\n\nPropose skills:");
  EXPECT_EQ(proposals, std::vector<std::string>{"reply from " + scripted->calls()[1].model});
  // Collects the invocation events of one thread and target kind. Journal entries hold a variant,
  // so get_if passes over the entries of other types, and the events are copied out to outlive the
  // loop.
  auto journaled = [](std::string_view thread, TargetKind kind) {
    std::vector<invocation::InvocationEvent> events;
    for (const auto& entry : invocation::journal::invocation_journal().thread_entries(thread)) {
      if (const auto* event = std::get_if<invocation::InvocationEvent>(&entry.event); event && event->target_class == kind) {
        events.push_back(*event);
      }
    }
    return events;
  };
  auto model_events = journaled("direct", TargetKind::Model);
  // Two model calls have passed the gateway by now, but only the direct one is filed under the
  // thread "direct"; the adaptor's call does not count here.
  ASSERT_EQ(model_events.size(), 1u);
  EXPECT_EQ(model_events[0].status, invocation::OutcomeVariant::Ok);

  // Fleet, host and microsandbox refuse, and say they are not ready.
  for (TargetKind kind : {TargetKind::Fleet, TargetKind::Host, TargetKind::Microsandbox}) {
    // The same sentence must appear in the slot's readiness and in the refusal's detail. The
    // detail is searched as compact JSON, so the check does not depend on which field holds it.
    const std::string text = fmt::format("{} gateway not wired on this build", invocation::target_kind_name(kind));
    EXPECT_EQ(table.slot(kind)->readiness(), TargetReadiness::unavailable(text));
    auto outcome = hub.gateway->invoke(
        invocation::Invocation::create({"stub-thread", "cli"}, kind, {"anything", "run"}, json::Value::object()));
    EXPECT_NE(outcome.variant, invocation::OutcomeVariant::Ok);
    EXPECT_NE(json::to_compact(outcome.detail).find(text), std::string::npos) << json::to_compact(outcome.detail);
  }
  // A refused call is journaled as well, so a refusal leaves a trace just as a success does.
  EXPECT_EQ(journaled("stub-thread", TargetKind::Fleet).size(), 1u);

  // A second hub: its gateway replaces the first (line printed), the direct route stays.
  BootHub again = build(nullptr, nullptr, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{kIssuedNothing, kGatewayUnbound}));
  EXPECT_EQ(invocation::gateway::global_gateway(), again.gateway);
  EXPECT_FALSE(again.research) << "research is off: turns offer no research action";
}

TEST_F(HubBoot, ResearchOnInstallsTheStoreAndBindsBriefsToTheHubModel) {
  // The store access is process-wide, so it is cleared first; otherwise one installed by an
  // earlier test would look like the work of the hub without research. It is cleared again at the
  // end for the tests that follow.
  install_research_store_access(nullptr);
  std::vector<std::string> lines;
  BootHub off = build(nullptr, nullptr, lines);
  EXPECT_FALSE(installed_research_store_access()) << "research is off: research.db is never touched";

  BootHub on = build(research::load_research_state(), nullptr, lines);
  EXPECT_TRUE(std::dynamic_pointer_cast<const research::LocalResearchStore>(installed_research_store_access()));
  auto engine = std::dynamic_pointer_cast<const research::ResearchEngine>(on.research);
  // Asserted and not merely expected, because the checks below go through the engine and its
  // binding.
  ASSERT_TRUE(engine && engine->binding());
  EXPECT_EQ(engine->binding()->seeds, research::builtin_research_seeds());
  ASSERT_TRUE(engine->binding()->synthesis);
  const auto& front = engine->binding()->synthesis->front;
  // Briefs share the hub's own model target, so their calls run under the same served limits as
  // the turns' calls.
  EXPECT_EQ(front.model_target, on.model_target);
  EXPECT_FALSE(front.gateway) << "the process-wide gateway, which is the hub's";
  EXPECT_EQ(invocation::gateway::global_gateway(), on.gateway);
  install_research_store_access(nullptr);
}

TEST_F(HubBoot, TokenCapsFollowTheServedConfiguration) {
  // Drops the direct-route line, which only the first hub of a process prints.
  auto build_lines = [this](const published_config::ResolvedConfig* served, BootHub& hub) {
    std::vector<std::string> lines;
    hub = build(nullptr, served, lines);
    // Erasing the line by value makes the comparisons below hold whether or not another test has
    // already built a hub in this process.
    std::erase(lines, kDirectRoute);
    return lines;
  };
  // The odd cap gives the hub something to leave or replace: with no configuration it must still
  // be there afterwards, with an empty published list it must be gone.
  const std::vector<routing::ComponentTokenCap> earlier = {{"turn", "", 5, routing::ComponentTokenCap::Action::Stop}};
  routing::install_component_token_caps(earlier);

  BootHub hub;
  EXPECT_EQ(build_lines(nullptr, hub), (std::vector<std::string>{kIssuedNothing, kGatewayUnbound}));
  ASSERT_TRUE(routing::installed_component_token_caps());  // nothing installed: the earlier caps stay
  EXPECT_EQ(*routing::installed_component_token_caps(), earlier);
  EXPECT_FALSE(hub.gateway_adaptor);
  EXPECT_TRUE(hub.gateway);

  // An empty list is installed too, replacing the earlier caps, without a line.
  published_config::ResolvedConfig empty;
  empty.token_caps = json::Value::array();
  EXPECT_EQ(build_lines(&empty, hub), (std::vector<std::string>{kIssuedNothing, kGatewayUnbound}));
  // After an empty list the getter reports nothing at all, not an empty list, so callers see the
  // same as if no caps had ever been installed.
  EXPECT_FALSE(routing::installed_component_token_caps());
  EXPECT_FALSE(hub.gateway_adaptor);
}

TEST_F(HubBoot, ConnectorsSwitchedOffOnlyByExactlyZero) {
  struct Case {
    const char* value;
    bool section;
  };
  // The value is compared as text, without trimming or reading it as a number: "00", " 0" and "0 "
  // all leave the section on.
  const Case cases[] = {{"0", false}, {"00", true}, {" 0", true}, {"0 ", true}};
  const auto sentinel = invocation::grant::ServedAdmission::from_lists(std::vector<std::string>{"sentinel"}, {}, {});
  for (const auto& c : cases) {
    // Installed again for each row, so that every build starts from the same scope whatever the
    // row before left behind.
    invocation::grant::install_served_admission(sentinel);
    ScopedEnv variable("CORVANE_CONNECTORS", c.value);
    std::vector<std::string> lines;
    BootHub hub = build(nullptr, nullptr, lines);
    const bool scope_line = std::find(lines.begin(), lines.end(), kIssuedNothing) != lines.end();
    EXPECT_EQ(scope_line, c.section) << '"' << c.value << '"';
    EXPECT_EQ(hub.mcp_host != nullptr, c.section) << c.value;
    EXPECT_EQ(hub.cells_registry != nullptr, c.section) << c.value;
    EXPECT_EQ(hub.connector_catalogue != nullptr, c.section) << c.value;
    const TargetTable& table = hub.gateway->targets();
    // With the section off the three slots are filled with stubs and not left empty, so a call to
    // them still finds a target.
    EXPECT_EQ(holds<StubTarget>(table, TargetKind::Mcp), !c.section) << c.value;
    EXPECT_EQ(holds<StubTarget>(table, TargetKind::Cell), !c.section) << c.value;
    EXPECT_EQ(holds<StubTarget>(table, TargetKind::Connector), !c.section) << c.value;
    // With the section off the scope installed before the hub stays.
    if (!c.section) {
      ASSERT_TRUE(invocation::grant::installed_served_admission());
      EXPECT_EQ(*invocation::grant::installed_served_admission(), sentinel);
    }
  }
}

TEST_F(HubBoot, ReviewerByTheLatestConfigurationOrExactlyOne) {
  const std::string kReviewer = "corvane: reviewer ON (review verdicts journaled)";
  struct Case {
    std::optional<std::string> variable;
    std::optional<json::Value> latest_review;  // none: no configuration resolved
    bool on;
  };
  // Either source can switch the reviewer on and neither can veto the other: "1" wins over enabled
  // false. Both are read strictly, so the variable "true" and the JSON string "true" do not count.
  const Case cases[] = {
      {"1", std::nullopt, true},
      {"true", std::nullopt, false},
      {std::nullopt, std::nullopt, false},
      {std::nullopt, json::Value{{"enabled", true}}, true},
      {std::nullopt, json::Value{{"enabled", "true"}}, false},
      {"1", json::Value{{"enabled", false}}, true},
  };
  for (const auto& c : cases) {
    ScopedEnv variable("CORVANE_REVIEW", c.variable);
    std::optional<published_config::ResolvedConfig> latest;
    if (c.latest_review) {
      latest.emplace();
      latest->review = *c.latest_review;
    }
    std::vector<std::string> lines;
    // The review setting is passed as the latest configuration while served stays null, which
    // shows that the reviewer does not depend on a served one.
    BootHub hub = build(nullptr, nullptr, lines, latest ? &*latest : nullptr);
    const bool printed = std::find(lines.begin(), lines.end(), kReviewer) != lines.end();
    const std::string row = c.variable.value_or("(unset)") + " / " + (c.latest_review ? json::to_compact(*c.latest_review) : "none");
    EXPECT_EQ(printed, c.on) << row;
    EXPECT_EQ(hub.reviewer != nullptr, c.on) << row;
  }
}

// One piece of a streamed answer; the last piece of a stream carries done as true.
llm::StreamItem answer_chunk(std::string text, bool done) {
  return llm::OllamaChatChunk{"m", llm::OllamaMessage{"assistant", std::move(text)}, done, std::nullopt};
}

// A served turn that uses a published cell, through the boot's own wiring: the boot hub
// registers the published cell, its tools reach the agent's supervisor prompt, and the agent's
// call goes through the process-wide gateway's cell target to the cell (a loopback endpoint),
// whose answer comes back into the agent's next step.
TEST_F(HubBoot, APublishedCellsToolIsOfferedAndCalledInAServedTurn) {
  // The turn writes state and thread files, so both directories are placed under the temporary
  // home.
  ScopedEnv state_dir{"CORVANE_CONFIG_STATE_DIR", (home.path() / "state").string()};
  ScopedEnv threads_dir{"CORVANE_THREADS_DIR", (home.path() / "threads").string()};
  ScopedEnv selection{"CORVANE_TURN_SELECTION", std::nullopt};
  ScopedEnv interpreter{"CORVANE_FLOW_INTERPRETER", std::nullopt};

  corvane::testing::FakeToolEndpoint cell;
  // The mark "xq-917" occurs only in this reply, not in the question, the prompts or the scripted
  // answers. Finding it in a later step proves that the cell's answer got there.
  cell.set_reply(corvane::testing::CannedReply{200, "application/json", R"({"result": {"customer": "Ada", "ledger": "xq-917"}})"});
  CellDef crm;
  crm.id = "crm";
  crm.name = "CRM";
  // The trailing slash is deliberate: the request must arrive at /crm/call, with the slash neither
  // doubled nor lost.
  crm.url = cell.url("/crm/");
  crm.enabled = true;
  crm.type = "read";
  crm.tools = {CellTool{"lookup", "Find a customer by name",
                        json::Value{{"type", "object"}, {"properties", {{"name", {{"type", "string"}}}}}}}};
  published_config::ResolvedConfig served;
  served.config_id = "cfg-cells";
  served.version = "1";
  served.memory_enabled = false;
  // The cell goes through its published JSON form, so the hub has to read it from the
  // configuration as it would any published cell.
  served.cells = *json::parse(cells::serialize_cell_defs_json({crm}));

  // The agent's step that is offered the cell calls it once; every later step answers.
  std::atomic<bool> called{false};
  std::string first_system;
  std::string after_call;
  scripted->on_complete_json = [&](const corvane::testing::ScriptedCall& call) -> Result<std::string> {
    // The exchange stands last so that a step without the tool in its prompt does not use up the
    // flag. The first step that has it sets the flag, and later steps fall through to the answer.
    if (call.system && call.system->find("cell.crm.lookup") != std::string::npos && !called.exchange(true)) {
      first_system = *call.system;
      return std::string(R"({"thought":"look the customer up","action":"cell.crm.lookup","args":{"name":"Ada"}})");
    }
    // Gathers the input of every step after the call, so the check does not depend on which of
    // them receives the cell's answer.
    if (called) after_call += call.last_content;
    return std::string(R"({"thought":"answer","action":"final","answer":"Ada has 3 orders."})");
  };
  scripted->stream_items = {answer_chunk("Ada has ", false), answer_chunk("3 orders.", true)};

  const BootHub hub = build_boot_hub(nullptr, routing_client, &served, &served);
  ASSERT_TRUE(hub.cells_registry);
  const StatePlane state = start_state_plane(&served, nullptr);
  // The inputs hold plain pointers to served, state and hub. Those are declared earlier in this
  // scope and so outlive the driver.
  auto driver = build_turn_handler(TurnHandlerInputs{.project_dir = workspace.path(),
                                                     .model_client = routing_client,
                                                     .served = &served,
                                                     .state = &state,
                                                     .hub = &hub});
  auto queue = std::make_shared<link::TurnFrameQueue>(link::kTurnFrameQueueCapacity);
  auto outcome = driver->serve_turn("turn-1", "", "How many orders does Ada have?", "t-cells",
                                    link::make_turn_frame_sink(queue),
                                    link::CancelReceiver(std::make_shared<link::CancelSignal>(false)));
  ASSERT_TRUE(outcome) << outcome.error().display();

  ASSERT_TRUE(called) << "no step was offered the cell's tool";
  EXPECT_NE(first_system.find("## Agent cell tools"), std::string::npos) << first_system;
  EXPECT_NE(first_system.find("cell.crm.lookup"), std::string::npos) << first_system;
  const auto requests = cell.requests();
  // Exactly one request: the tool was called once and was not sent again.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/crm/call");
  // The agent's action "cell.crm.lookup" has been split on the way: crm chose the endpoint, and
  // only "lookup" is sent as the name. Comparing parsed JSON keeps spacing out of the check.
  EXPECT_EQ(*json::parse(requests[0].body), (json::Value{{"arguments", {{"name", "Ada"}}}, {"name", "lookup"}}));
  EXPECT_NE(after_call.find("xq-917"), std::string::npos) << "the cell's answer reaches the next step: "
                                                               << after_call;
}


}  // namespace
}  // namespace corvane::serve::boot
