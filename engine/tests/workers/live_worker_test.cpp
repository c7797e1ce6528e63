// Live worker runs: the agent's text for every outcome, a suspension taken to the approver and
// re-sent once, the turn's "worker" tokens, and `file.read.raw` end to end through the real
// gateway, grant evaluator, worker target, execution service and file-tool worker, also as an
// agent action routed by the tool runtime; and an image generated on that road.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "invocation/gateway/breaker.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/grant/worker_gate_state.h"
#include "invocation/journal/invocation_journal.h"
#include "invocation/plugins/plugin_table.h"
#include "routing/token_caps.h"
#include "runtime/stoppable_sleep.h"
#include "runtime/task_context.h"
#include "runtime/turn_tokens.h"
#include "core/seams.h"
#include "support/fake_media_endpoint.h"
#include "support/scoped_worker_gate.h"
#include "support/scripted_approver.h"
#include "support/temp_workspace.h"
#include "tools/action_router.h"
#include "tools/live_workers.h"
#include "workers/execution_service.h"
#include "workers/live_worker.h"

namespace corvane::workers {
namespace {

using invocation::Denial;
using invocation::HitlDecision;
using invocation::InvocationOutcome;
using invocation::OutcomeVariant;

InvocationOutcome outcome_of(OutcomeVariant variant, json::Value result = nullptr, json::Value detail = nullptr,
                             std::optional<Denial> denial = std::nullopt) {
  InvocationOutcome outcome;
  outcome.variant = variant;
  outcome.result = std::move(result);
  outcome.detail = std::move(detail);
  outcome.denial = std::move(denial);
  return outcome;
}

TEST(LiveWorkerText, EveryOutcomeGivesTheAgentOneText) {
  const json::Value failed = {{"worker", {{"error", {{"code", "internal"}, {"message", "disk full"}}}}}};
  const json::Value circuit = {
      {"circuit", {{"target", "worker:file.read.raw"}, {"failures", 5}, {"calls", 6}, {"retryAfterMs", 30000}}}};
  const struct {
    const char* name;
    InvocationOutcome outcome;
    std::string text;
  } cases[] = {
      {"ok with a text member", outcome_of(OutcomeVariant::Ok, {{"text", "hello"}, {"n", 1}}), "hello"},
      {"ok whose text is a number", outcome_of(OutcomeVariant::Ok, {{"text", 5}}), R"({"text":5})"},
      {"ok without an object", outcome_of(OutcomeVariant::Ok, json::Value::array({1, "a"})), R"([1,"a"])"},
      {"ok with null", outcome_of(OutcomeVariant::Ok), "null"},
      {"denied with a denial", outcome_of(OutcomeVariant::Denied, nullptr, nullptr, Denial{"p", "why", "what to do"}),
       "denied: why \u2014 what to do"},
      {"denied without one", outcome_of(OutcomeVariant::Denied), "denied: (no detail)"},
      {"suspended", outcome_of(OutcomeVariant::Suspended),
       "denied: suspended awaiting human approval (no surface)"},
      {"error with the worker's message", outcome_of(OutcomeVariant::Error, nullptr, failed), "disk full"},
      {"timeout with the worker's message", outcome_of(OutcomeVariant::Timeout, nullptr, failed), "disk full"},
      {"error without one", outcome_of(OutcomeVariant::Error), "worker failed: Error"},
      {"timeout without one", outcome_of(OutcomeVariant::Timeout), "worker failed: Timeout"},
      {"resource exceeded without one", outcome_of(OutcomeVariant::ResourceExceeded),
       "worker failed: ResourceExceeded"},
      {"a message that is not a string",
       outcome_of(OutcomeVariant::Error, nullptr, {{"worker", {{"error", {{"message", 3}}}}}}),
       "worker failed: Error"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_to_agent_text(c.outcome), c.text) << c.name;

  EXPECT_EQ(outcome_to_agent_text(outcome_of(OutcomeVariant::CircuitOpen, nullptr, circuit)),
            invocation::gateway::circuit_open_details(outcome_of(OutcomeVariant::CircuitOpen, nullptr, circuit)));
}

TEST(LiveWorkerText, NewInvocationIsASandboxCallWithNothingElse) {
  auto call = new_worker_invocation("inv_1", "file.read.raw", invocation::Zone::Sandbox, {{"path", "a"}});
  invocation::targets::WorkerInvocation expected;
  expected.invocation_id = "inv_1";
  expected.worker_id = "file.read.raw";
  expected.params = {{"path", "a"}};
  EXPECT_EQ(call, expected);
  EXPECT_EQ(invocation::targets::decode_worker_invocation(invocation::targets::worker_invocation_to_json_value(call)),
            call);
}

// Suspends every call that has not approved rule "r-1" (every call when it does not yield to
// approvals), and keeps the approved rules of each call it sees.
class SuspendingPlugins final : public invocation::plugins::PluginTable {
 public:
  explicit SuspendingPlugins(bool yields = true) : yields_(yields) {}

  bool has_plugins(invocation::plugins::AttachPoint point, invocation::ResourceClass) const override {
    return point == invocation::plugins::AttachPoint::Entry;
  }
  void dispatch_observe(const invocation::plugins::PluginEvent&) const override {}
  invocation::plugins::PluginAnswer run_at_point(invocation::plugins::PluginEvent& event,
                                                 std::stop_token) const override {
    const auto& approved = event.context.grants.hitl_approved_rules;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(approved);
    }
    if (yields_ && std::find(approved.begin(), approved.end(), "r-1") != approved.end()) {
      return invocation::plugins::PluginProceed{};
    }
    return invocation::plugins::PluginSuspension{
        "r-1", {"tool", "entry", std::nullopt, "worker:file.read.raw", "invoke"}, {{"message", "read it?"}}};
  }
  std::vector<std::vector<std::string>> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  const bool yields_;
  mutable std::mutex mutex_;
  mutable std::vector<std::vector<std::string>> seen_;
};

// The wave-1 workers behind the process-wide gateway, with a gate that admits them, and a
// workspace holding one file.
class LiveWorkerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = build_worker_execution_service(worker_catalogue(), builtin_worker_groups());
    previous_service_ = install_worker_service(service_);
    previous_target_service_ = invocation::targets::install_worker_execution_service(service_);
    previous_registry_ = invocation::targets::install_live_worker_registry(service_->catalogue().registry_view());
    gate_.emplace(invocation::targets::live_worker_registry());
    gateway_ = invocation::gateway::global_gateway();
    previous_plugins_ = gateway_->plugin_table();
    ws_.file("notes.txt", "read error: only words in a file\n");
  }
  void TearDown() override {
    gate_.reset();
    gateway_->set_plugin_table(previous_plugins_);
    invocation::targets::install_live_worker_registry(previous_registry_);
    invocation::targets::install_worker_execution_service(previous_target_service_);
    install_worker_service(previous_service_);
    routing::install_component_token_caps({});
  }

  std::string read_notes(const LiveWorkerRoad& road = {}) {
    return run_live_worker(ws_.root(), "file.read.raw", {{"path", "notes.txt"}}, road).text;
  }

  corvane::testing::TempWorkspace ws_;
  std::optional<corvane::testing::ScopedWorkerGate> gate_;
  std::shared_ptr<WorkerExecutionService> service_;
  std::shared_ptr<WorkerExecutionService> previous_service_;
  std::shared_ptr<const invocation::targets::WorkerExecutionService> previous_target_service_;
  invocation::grant::SharedWorkerRegistry previous_registry_;
  std::shared_ptr<invocation::gateway::GlobalGateway> gateway_;
  std::shared_ptr<const invocation::plugins::PluginTable> previous_plugins_;
};

TEST_F(LiveWorkerRun, ReadsTheFileThroughTheRealGateway) {
  const ActionOutcome read = run_live_worker(ws_.root(), "file.read.raw", {{"path", "notes.txt"}});
  EXPECT_EQ(read, action_ok("read error: only words in a file\n")) << "the status, not the file's words";
  const ActionOutcome missing = run_live_worker(ws_.root(), "file.read.raw", {{"path", "missing.txt"}});
  EXPECT_EQ(missing.text.substr(0, 11), "read error:");
  EXPECT_EQ(missing.status, ActionStatus::Failed);
  EXPECT_EQ(run_live_worker(ws_.root(), "file.read.raw", json::Value::object()).text,
            "missing required param 'path'");
  const ActionOutcome unknown = run_live_worker(ws_.root(), "no.such.worker", json::Value::object());
  EXPECT_TRUE(unknown.text.starts_with("denied: worker no.such.worker not in registry")) << unknown.text;
  EXPECT_EQ(unknown.status, ActionStatus::Denied);
}

TEST_F(LiveWorkerRun, AnActionRoutedByTheToolRuntimeReachesTheWorker) {
  auto previous = tools::install_live_worker_catalogue(std::make_shared<GatewayLiveWorkers>());
  EXPECT_TRUE(tools::live_worker_catalogue()->holds("file.read.raw"));
  EXPECT_TRUE(tools::live_worker_catalogue()->holds("storage.local.keep"));
  EXPECT_FALSE(tools::live_worker_catalogue()->holds("file.read"));
  EXPECT_FALSE(tools::live_worker_catalogue()->holds("read_file"));
  EXPECT_EQ(tools::execute_routed_action(ws_.root(), "read_file", {{"path", "notes.txt"}}),
            action_ok("read error: only words in a file\n"));
  tools::install_live_worker_catalogue(previous);
}

TEST_F(LiveWorkerRun, ApprovalResendsTheSameCallOnceWithTheRule) {
  auto plugins = std::make_shared<SuspendingPlugins>();
  gateway_->set_plugin_table(plugins);
  auto approver = std::make_shared<corvane::testing::ScriptedHitlSink>(std::vector{HitlDecision::approved()});
  EXPECT_EQ(read_notes({nullptr, approver}), "read error: only words in a file\n");

  ASSERT_EQ(approver->requests().size(), 1u);
  const auto request = approver->requests()[0];
  EXPECT_EQ(request.rule_id, "r-1");
  EXPECT_EQ(request.thread_id, ws_.root().string()) << "no trace: the workspace id";
  EXPECT_EQ(request.approval, (json::Value{{"message", "read it?"}}));
  EXPECT_EQ(plugins->seen(), (std::vector<std::vector<std::string>>{{}, {"r-1"}}));

  std::vector<std::string> ids;
  for (const auto& entry : invocation::journal::journal_thread_entries(ws_.root().string())) {
    if (const auto* event = std::get_if<invocation::InvocationEvent>(&entry.event)) ids.push_back(event->invocation_id);
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]) << "the re-sent call keeps its invocation id";
  EXPECT_EQ(ids[0], request.invocation_id);
}

TEST_F(LiveWorkerRun, RefusalsOfTheApproverAndASecondSuspension) {
  const struct {
    const char* name;
    bool yields;
    HitlDecision decision;
    std::string text;
    std::size_t sends;
  } cases[] = {
      {"rejected with a reason", true, HitlDecision::denied("not today"), "denied: hitl:r-1 \u2014 not today", 1},
      {"rejected without one", true, HitlDecision::denied(), "denied: hitl:r-1 \u2014 rejected by the human approver",
       1},
      {"expired", true, HitlDecision::expired(), "denied: hitl:r-1 \u2014 approval expired", 1},
      {"suspended again after the approval", false, HitlDecision::approved(),
       "denied: suspended awaiting human approval (no surface)", 2},
  };
  for (const auto& c : cases) {
    auto plugins = std::make_shared<SuspendingPlugins>(c.yields);
    gateway_->set_plugin_table(plugins);
    auto approver = std::make_shared<corvane::testing::ScriptedHitlSink>(std::vector{c.decision});
    EXPECT_EQ(read_notes({nullptr, approver}), c.text) << c.name;
    EXPECT_EQ(plugins->seen().size(), c.sends) << c.name;
    EXPECT_EQ(approver->requests().size(), 1u) << c.name << ": the approver is asked once";
  }
}

// An approver that waits for its answer until the run's stop token fires (or a minute passes),
// then answers expired; it notes whether the stop reached it.
class WaitingHitlSink final : public invocation::HitlSink {
 public:
  HitlDecision request_approval(const invocation::HitlApprovalRequest&, std::stop_token stop) const override {
    asked_.store(true);
    if (!runtime::sleep_unless_stopped(std::chrono::minutes(1), stop)) stopped_.store(true);
    return HitlDecision::expired();
  }
  bool asked() const { return asked_.load(); }
  bool stopped() const { return stopped_.load(); }

 private:
  mutable std::atomic<bool> asked_{false};
  mutable std::atomic<bool> stopped_{false};
};

// The turn's stop token reaches a worker run routed by the tool runtime: a cancelled turn does
// not wait for the worker's approval until it expires.
TEST_F(LiveWorkerRun, TheTurnsStopEndsAWaitForTheWorkersApproval) {
  gateway_->set_plugin_table(std::make_shared<SuspendingPlugins>());
  auto approver = std::make_shared<WaitingHitlSink>();
  auto previous =
      tools::install_live_worker_catalogue(std::make_shared<GatewayLiveWorkers>(LiveWorkerRoad{nullptr, approver}));
  std::stop_source turn;
  ActionOutcome outcome;
  const auto started = std::chrono::steady_clock::now();
  std::thread run(
      [&] { outcome = tools::execute_routed_action(ws_.root(), "read_file", {{"path", "notes.txt"}}, turn.get_token()); });
  while (!approver->asked() && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  turn.request_stop();
  run.join();
  tools::install_live_worker_catalogue(previous);
  EXPECT_TRUE(approver->asked());
  EXPECT_TRUE(approver->stopped()) << "the approval wait saw the turn's stop";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(outcome.text, "denied: hitl:r-1 \u2014 approval expired");
  EXPECT_EQ(outcome.status, ActionStatus::NeedsApproval) << "no one answered";
}

TEST_F(LiveWorkerRun, MediaImageThroughTheLiveRoadLeavesAssetAndSidecar) {
  corvane::testing::FakeMediaEndpoint endpoint;
  ScopedEnv env("CORVANE_MEDIA_ENDPOINT", endpoint.url("png"));
  const std::string text = run_live_worker(ws_.root(), "media.image.generate", {{"prompt", "a red square"}}).text;
  const json::Value report = json::Value::parse(text);
  EXPECT_EQ(report["path"], (ws_.root() / "asset.png").string()) << text;
  EXPECT_EQ(report["validity"]["dimensions"], json::Value::array({3, 2})) << text;
  EXPECT_TRUE(std::filesystem::exists(ws_.root() / "asset.png"));
  EXPECT_TRUE(std::filesystem::exists(ws_.root() / "asset.png.gen.json"));
}

// Counts what a run adds to the running turn under "worker".
struct TurnTokens {
  std::shared_ptr<runtime::TurnTokenState> state = std::make_shared<runtime::TurnTokenState>();
  std::optional<runtime::TaskContextScope> scope;
  TurnTokens() {
    runtime::TaskContext context;
    context.turn_tokens = state;
    scope.emplace(std::move(context));
  }
  std::uint64_t worker() const { return state->counters().get("worker"); }
};

TEST_F(LiveWorkerRun, TurnTokensAreTheCharactersOverFour) {
  const struct {
    std::string content;
    std::uint64_t tokens;
  } cases[] = {{"0123456789", 2}, {"abc", 0}, {"\u00e9\u00e9\u00e9\u00e9", 1}};
  for (const auto& c : cases) {
    ws_.file("notes.txt", c.content);
    TurnTokens turn;
    EXPECT_EQ(read_notes(), c.content);
    EXPECT_EQ(turn.worker(), c.tokens) << c.content;
  }

  routing::install_component_token_caps({{"worker", "", 1, routing::ComponentTokenCap::Action::Stop}});
  TurnTokens turn;
  turn.state->counters().add(std::vector<std::string>{"worker"}, 5);
  const std::string refused = read_notes();
  EXPECT_TRUE(refused.starts_with("denied: ")) << refused;
  EXPECT_NE(refused.find("token cap reached"), std::string::npos) << refused;
  EXPECT_EQ(turn.worker(), 5u) << "a cap refusal adds nothing";
}

}  // namespace
}  // namespace corvane::workers
