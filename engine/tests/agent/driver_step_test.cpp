// The driver step's dispatch table: which reply goes where, and what is admitted at depth 1.

#include <gtest/gtest.h>

#include <memory>

#include "agent/actions/device_step.h"
#include "agent/run/agent_step.h"
#include "agent/run_state.h"
#include "agent/tool_context.h"
#include "core/json.h"
#include "resources/resource_governor.h"
#include "support/recording_event_sink.h"
#include "support/scripted_model_client.h"
#include "support/scripted_research.h"

namespace corvane::agent {
namespace {

// One context, run state, client and sink serve a whole test, so state and recorded events carry
// over from one step() to the next. The stub services push a label into `reached`, which is how a
// test reads the route a reply took.
struct DispatchTest : ::testing::Test {
  std::shared_ptr<corvane::testing::ScriptedModelClient> client = std::make_shared<corvane::testing::ScriptedModelClient>();
  std::shared_ptr<corvane::testing::RecordingEventSink> sink = std::make_shared<corvane::testing::RecordingEventSink>();
  AgentToolContext context;
  RunState state = new_run_state({}, nullptr, {});
  actions::StepServices services;
  std::vector<std::string> reached;
  // Ignores the delay and returns at once, so a retried model call costs no test time.
  model_step::RetrySleep no_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };

  void SetUp() override {
    context.model = "coding";
    context.router = client;
    context.events = sink;
    context.governor = resources::new_resource_governor(resources::ResourceBudget{});
    context.max_subagents = 2;
    services.execute_action = [this](AgentToolContext&, RunState&, std::string_view tool, const json::Value&,
                                     std::stop_token) {
      reached.push_back("tool " + std::string(tool));
      return ActionOutcome{"ok", ActionStatus::Ok};
    };
    // After recording its label it runs the real device step on the fixture's context, which
    // refuses. The device rows of the table therefore also show that a failed device action lets
    // the run go on.
    services.device_step = [this](AgentToolContext&, const json::Value&, std::stop_token) {
      reached.push_back("device");
      return actions::run_device_step(context, json::Value::object(), {});
    };
    // Spawn and delegate both arrive here; the opening of the system prompt is what tells them
    // apart.
    services.run_nested = [this](actions::ChildRunArgs args) -> Result<std::string> {
      reached.push_back(args.system_prompt.starts_with("# Corvane Delegator") ? "delegate" : "sub-agent");
      return std::string("answer");
    };
    services.verify = [this](const actions::VerifyRequest&) -> std::optional<tools::verification::VerifyReport> {
      reached.push_back("verify");
      return std::nullopt;
    };
  }

  StepOutcome step(std::string reply) {
    // The reply is captured by value because the client keeps this handler after step() returns. A
    // repeated call gets the same reply.
    client->on_complete_json = [reply](const corvane::testing::ScriptedCall&) { return Result<std::string>(reply); };
    return run::drive_agent_step(context, "system", state, services, no_wait);
  }
};

TEST_F(DispatchTest, Table) {
  struct Row {
    std::string reply;
    std::string reached;  // empty: finished without reaching a service
    bool goes_on;
  };
  // A tool may be named by `worker` under "invoke" or directly as the action. Research reaches the
  // executor here because no research front is set. Text that is not JSON finishes the run just as
  // a "final" action does.
  const Row rows[] = {
      {R"({"thought":"t","action":"invoke","worker":"file.list","params":{"path":"."}})", "tool file.list", true},
      {R"({"thought":"t","action":"file.read","path":"a"})", "tool file.read", true},
      {R"({"thought":"t","action":"research","query":"x"})", "tool research", true},
      {R"({"thought":"t","action":"invoke","worker":"device_use","params":{"task":"x"}})", "device", true},
      {R"({"thought":"t","action":"device","task":"x"})", "device", true},
      {R"({"thought":"t","action":"spawn","tasks":["a"]})", "sub-agent", true},
      {R"({"thought":"t","action":"delegate","agent":"","task":"do"})", "delegate", true},
      {R"({"thought":"t","action":"final","answer":"done"})", "", false},
      {"just prose", "", false},
  };
  for (const Row& row : rows) {
    reached.clear();
    const StepOutcome outcome = step(row.reply);
    EXPECT_EQ(outcome.is_continue(), row.goes_on) << row.reply;
    // Comparing the whole vector also fails a reply that reaches two services, or a "final" that
    // calls verify.
    EXPECT_EQ(reached, row.reached.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.reached})
        << row.reply;
  }
  // The oldest status comes from the first row: its thought, "t", is reported under the label
  // "thinking".
  EXPECT_EQ(sink->of<RunEvent::Status>().front(), (RunEvent::Status{"thinking", "t"}));
}

TEST_F(DispatchTest, ResearchFrontAndDepth) {
  context.research = std::make_shared<corvane::testing::ScriptedResearchFront>();
  step(R"({"thought":"t","action":"research","query":""})");
  EXPECT_TRUE(reached.empty()) << "research goes to the research action, not the executor";
  EXPECT_EQ(sink->of<RunEvent::ToolCall>().back().tool, "research");

  // At depth 1 neither reply may start a nested run: the step ends normally and run_nested stays
  // uncalled.
  context.depth = 1;
  for (const char* reply : {R"({"thought":"t","action":"spawn","tasks":["a"]})",
                            R"({"thought":"t","action":"delegate","agent":"x","task":"do"})"}) {
    reached.clear();
    EXPECT_EQ(step(reply), StepOutcome::terminal({TerminalReason::NormalCompletion{}})) << reply;
    EXPECT_TRUE(reached.empty()) << reply;
  }
}

TEST_F(DispatchTest, DeviceStepRefusesWhileDeviceUseIsOff) {
  const auto outcome = actions::run_device_step(context, json::Value::object(), {});
  EXPECT_FALSE(outcome.succeeded());
  // The match stops at the opening bracket, so the detail inside it can change freely.
  EXPECT_TRUE(outcome.text.starts_with("device use is not enabled for this configuration ("));
}

}  // namespace
}  // namespace corvane::agent
