// The goal pipeline over the real node runner and agent loop, a scripted step driver and a
// scripted model client that answers by role: planning and its fallback, the planner's
// request, the events a turn sees, plan identity, review modes and the final answer.

#include "pipeline/goal_pipeline.h"

#include <filesystem>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/run_state.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "flow/planned_turn.h"
#include "flow/turn_context.h"
#include "pipeline/graph/plan_state.h"
#include "pipeline/graph/plan_store.h"
#include "pipeline/specialists/live_catalog.h"
#include "roles/catalog/roles_catalog.h"
#include "support/recording_flow_sink.h"
#include "support/scripted_model_client.h"
#include "support/scripted_reviewer.h"
#include "support/scripted_step_driver.h"
#include "support/temp_dir.h"

namespace corvane::pipeline {
namespace {

namespace fs = std::filesystem;
using agent::RunEvent;
using turns::TurnEvent;

constexpr std::string_view kFallbackNote =
    "the planner did not return a usable task tree — building this as a single self-verifying task (the local "
    "planner could not decompose it)";

using corvane::testing::RecordingFlowSink;

llm::StreamItem chunk(std::string text) {
  return llm::OllamaChatChunk{"m", llm::OllamaMessage{"assistant", std::move(text)}, true, std::nullopt};
}

threads::ChatMessage message(std::string role, std::string content) {
  threads::ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

std::string node_json(const std::string& id, const std::string& task, const std::string& depends = "") {
  return fmt::format(R"({{"nodeId": "{}", "type": "{}", "task": "{}"{}}})", id, id == "root" ? "root" : "agent", task,
                     depends.empty() ? "" : fmt::format(R"(, "dependsOn": ["{}"])", depends));
}

std::string plan_json(const std::vector<std::string>& nodes) {
  return fmt::format(R"({{"nodes": [{}]}})", fmt::join(nodes, ", "));
}

class GoalPipelineTest : public ::testing::Test {
 protected:
  GoalPipelineTest() {
    fs::create_directories(workspace);
    client->on_complete = [this](const corvane::testing::ScriptedCall& call) -> Result<std::string> {
      std::lock_guard lock(mutex);
      if (call.model == "planner") {
        planner_requests.push_back(call.last_content);
        return planner_reply;
      }
      if (call.model == "summarizer") {
        summarizer_requests.push_back(call.last_content);
        return summarizer_reply;
      }
      return Result<std::string>("chat");
    };
    client->on_stream = [](const corvane::testing::ScriptedCall&) {
      return std::vector<llm::StreamItem>{chunk("node work done")};
    };
    driver.step = [this](int, const agent::run::RunInput&, agent::RunState& state) {
      std::lock_guard lock(mutex);
      const std::string task = state.log.seed.back().content;
      node_tasks.push_back(task);
      if (task.find("FAIL") != std::string::npos) return agent::StepOutcome::failed(EngineError::ai("model down"));
      return agent::StepOutcome::terminal(agent::TerminalReason{agent::TerminalReason::NormalCompletion{}});
    };
    context.model_name = "agent-model";
    context.workspace_dir = workspace;
    context.system_prompt = "the turn's prompt";
    context.history = {message("user", std::string(kGoal))};
    context.thread_id = "thread-1";
    context.model_client = client;
    context.planner = flow::PlannerBlock{};
    context.stop = stop.signal();
    binding.caller = std::make_shared<const RoutedModelCaller>(client);
    binding.executor_band = routing::ModelBand::Large;
    options.review_mode = turns::ReviewMode::None;
  }

  Result<std::string> run(std::string_view goal = kGoal, const std::optional<std::string>& mission_id = std::nullopt) {
    return run_goal_pipeline(binding, sink, flow::goal_turn(context, options, sink, nullptr), goal, "Be brief.",
                             options, mission_id, driver);
  }

  // The plan folders under the engine home.
  std::vector<std::string> plan_ids() const {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(home / "plans", error)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> planner_logs(const ScopedLogCapture& logs) const {
    std::vector<std::string> out;
    for (const auto& entry : logs.entries()) {
      if (entry.target == kPlannerLogTarget) out.push_back(entry.message);
    }
    return out;
  }

  static constexpr std::string_view kGoal = "Build a todo app";

  corvane::testing::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path workspace = dir.path() / "ws";
  ScopedEnv home_env{"CORVANE_HOME", home.string()};
  ScopedEnv missions_dir{"CORVANE_MISSIONS_DIR", (dir.path() / "missions").string()};
  ScopedEnv approval{"CORVANE_AI_APPROVAL", std::nullopt};
  ScopedEnv role_rules{"CORVANE_ROLE_RULES", std::nullopt};
  ScopedEnv replan{"CORVANE_REPLAN", std::nullopt};
  ScopedEnv specialists_switch{"CORVANE_SPECIALISTS", std::nullopt};
  roles::ScopedLiveRoleCatalogReset no_roles;
  specialists::ScopedLiveSpecialistCatalogReset no_specialists;

  std::mutex mutex;
  Result<std::string> planner_reply = plan_json(
      {node_json("root", "plan the app"), node_json("api", "write the api", "root"), node_json("ui", "write the ui", "api")});
  Result<std::string> summarizer_reply = std::string("  All three parts are built.\n");
  std::vector<std::string> planner_requests;
  std::vector<std::string> summarizer_requests;
  std::vector<std::string> node_tasks;

  std::shared_ptr<corvane::testing::ScriptedModelClient> client =
      std::make_shared<corvane::testing::ScriptedModelClient>();
  corvane::testing::ScriptedStepDriver driver;
  std::shared_ptr<RecordingFlowSink> sink = std::make_shared<RecordingFlowSink>();
  agent::StopSender stop;
  flow::TurnContext context;
  PlannerBinding binding;
  turns::TurnRunOptions options;
};

TEST_F(GoalPipelineTest, APlannedRunShowsItsPlanRunsItsNodesAndSummarizes) {
  ScopedLogCapture logs;
  auto answer = run();
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, "  All three parts are built.\n") << "the summary is used untrimmed";

  ASSERT_EQ(plan_ids().size(), 1u);
  const std::string plan_id = plan_ids()[0];
  EXPECT_TRUE(plan_id.starts_with("turn-1-")) << plan_id;
  EXPECT_EQ(plan_id.size(), std::string("turn-1-").size() + 12);
  EXPECT_EQ(plan_id.find_first_not_of("0123456789abcdef", 7), std::string::npos) << plan_id;
  EXPECT_TRUE(fs::exists(home / "plans" / plan_id / "plan_v1.json"));
  EXPECT_TRUE(fs::exists(home / "plans" / plan_id / "plan.json"));
  EXPECT_TRUE(fs::exists(home / "plans" / plan_id / "state.json"));
  EXPECT_EQ(planner_logs(logs),
            (std::vector<std::string>{fmt::format("[pipeline] goal '{}' planner model 'planner'", plan_id),
                                      fmt::format("[pipeline] goal '{}' planned 3 nodes", plan_id)}));

  EXPECT_EQ(sink->run_of<RunEvent::Phase>(), (std::vector<RunEvent::Phase>{{"planning", "Planning the task tree"}}));
  EXPECT_EQ(sink->notices(), std::vector<std::string>{"plan: planned 3 steps"});
  EXPECT_EQ(sink->flow_of<TurnEvent::PlanOutline>(),
            (std::vector<TurnEvent::PlanOutline>{{{{"root", "plan the app", "pending"},
                                                   {"api", "write the api", "pending"},
                                                   {"ui", "write the ui", "pending"}}}}));
  const auto progress = sink->flow_of<TurnEvent::NodeProgress>();
  ASSERT_EQ(progress.size(), 6u);
  EXPECT_EQ(progress[0], (TurnEvent::NodeProgress{"root", "plan the app", turns::NodeRunStatus::Started}));
  EXPECT_EQ(progress[1], (TurnEvent::NodeProgress{"root", "node work done", turns::NodeRunStatus::Finished}));
  EXPECT_EQ(progress[5].node_id, "ui");
  EXPECT_EQ(sink->run_of<RunEvent::Answer>(), std::vector<RunEvent::Answer>{{*answer}}) << "one answer per turn";
  // The plan's events come in their order: stage, note, outline, nodes, answer.
  EXPECT_TRUE(std::holds_alternative<TurnEvent::Notice>(sink->flow_events[0].event));
  EXPECT_TRUE(std::holds_alternative<TurnEvent::PlanOutline>(sink->flow_events[1].event));
  EXPECT_TRUE(std::holds_alternative<RunEvent::Answer>(sink->run_events.back().event));

  ASSERT_EQ(node_tasks.size(), 3u);
  ASSERT_EQ(summarizer_requests.size(), 1u);
  EXPECT_EQ(summarizer_requests[0], "[root] node work done\n[api] node work done\n[ui] node work done\n");
}

TEST_F(GoalPipelineTest, NoUsablePlanRunsTheGoalAsOneNode) {
  const std::string one_root = plan_json({node_json("root", std::string(kGoal))});
  const struct {
    const char* name;
    Result<std::string> reply;
    std::size_t logged_length;
  } cases[] = {
      {"the planner call fails", tl::unexpected(EngineError::ai("planner down")), 0},
      {"no JSON in the reply", std::string("I cannot plan this."), 19},
      {"a one-root plan of the goal itself", one_root, one_root.size()},
  };
  for (const auto& c : cases) {
    sink = std::make_shared<RecordingFlowSink>();
    node_tasks.clear();
    planner_reply = c.reply;
    ScopedLogCapture logs;
    auto answer = run();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(kFallbackNote.size(), 138u);
    EXPECT_EQ(sink->notices(), std::vector<std::string>{"plan: " + std::string(kFallbackNote)}) << c.name;
    EXPECT_EQ(sink->flow_of<TurnEvent::PlanOutline>(),
              (std::vector<TurnEvent::PlanOutline>{{{{"root", std::string(kGoal), "pending"}}}}))
        << c.name;
    const auto logged = planner_logs(logs);
    ASSERT_EQ(logged.size(), 2u) << c.name;
    EXPECT_TRUE(logged[1].ends_with(
        fmt::format("planner returned no usable tree ({} chars) — synthetic single-root fallback", c.logged_length)))
        << logged[1];
    EXPECT_EQ(node_tasks.size(), 1u) << c.name;
  }
}

TEST_F(GoalPipelineTest, ThePlannerRequest) {
  fs::create_directories(workspace / "src");
  corvane::testing::write_text(workspace / "src" / "main.rs", "fn main() {}");
  binding.inventory.cells = {{"c1", "Cell One"}};
  context.history = {message("user", "earlier ask"), message("assistant", "earlier answer"),
                     message("user", std::string(kGoal))};
  ASSERT_TRUE(run());
  ASSERT_EQ(planner_requests.size(), 1u);
  const std::string& request = planner_requests[0];
  EXPECT_TRUE(request.starts_with("AVAILABLE CAPABILITIES")) << request;
  const auto conversation = request.find(
      "\n\nCONVERSATION SO FAR (continue from this — remember what was already built or answered):\nUSER: earlier "
      "ask\nASSISTANT: earlier answer\n\nFILES ALREADY ON DISK (the existing project — CONTINUE it; do NOT switch "
      "language or framework, do NOT recreate it):\nDetected project stack: Rust — CONTINUE this existing project; do "
      "NOT switch language or framework.\n  src/main.rs\n\nUSER REQUEST:\nBuild a todo app\n\nMODE: goal\n");
  EXPECT_NE(conversation, std::string::npos) << request;
  EXPECT_EQ(request.find("USER: Build a todo app"), std::string::npos) << "the goal is the request, not history";

  // The node runs see the listing and the preamble.
  ASSERT_FALSE(node_tasks.empty());
}

TEST_F(GoalPipelineTest, EmptySectionsAreLeftOutAndTheBandPicksTheParagraph) {
  const std::string tail =
      "\nPut all files of one app under ONE project directory. Give EVERY node an expectedResult with a concrete "
      "description and binary successCriteria (the exact symbols/endpoints/imports that must exist) — the executor "
      "builds strictly to that contract.\nIf the USER REQUEST is INFORMATIONAL (asks how to run it, what a file does, "
      "to explain or show something) rather than a build, emit a SINGLE root node that ANSWERS it from the existing "
      "project — do NOT recreate files or change the stack.\n";
  const std::string head =
      "USER REQUEST:\ngoal\n\nMODE: goal\nRUNTIME: Docker is available for an ephemeral database; the verifier "
      "provisions Postgres/MySQL/Redis automatically from node text. Nodes act through file workers (there is NO raw "
      "shell); the verifier runs builds + the smoke. Emit a TREE of small leaf nodes with dependsOn ordering and "
      "parallelGroups, ending in a smoke node that brings the app up against the database.";
  const auto small = [](const char* word, int lines) {
    return fmt::format(
        "\nEXECUTOR MODEL: each leaf is built by a SMALL on-device model ({} band). Decompose AGGRESSIVELY — one leaf "
        "= ONE file (ideally a single function or route) of at most {} lines; never assign a whole layer or several "
        "files to one node. Many small leaves beat a few big ones.",
        word, lines);
  };
  const std::string medium =
      "\nEXECUTOR MODEL: each leaf is built by a mid-size on-device model (medium band). Scope every leaf to ONE file "
      "of at most 200 lines (a single function/route is ideal); do not assign a whole layer to one node.";
  const struct {
    routing::ModelBand band;
    std::string paragraph;
  } cases[] = {
      {routing::ModelBand::Tiny, small("tiny", 40)},     {routing::ModelBand::Small, small("small", 80)},
      {routing::ModelBand::Medium, medium},              {routing::ModelBand::Large, ""},
      {routing::ModelBand::Xlarge, ""},                  {routing::ModelBand::Remote, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(planner_request_text("", "", " \n", "  goal \n", c.band), head + c.paragraph + tail)
        << routing::model_band_name(c.band);
  }
}

TEST_F(GoalPipelineTest, TheStepReportAnswersWhenTheSummaryCannot) {
  const struct {
    const char* name;
    std::string plan;
    Result<std::string> summary;
    bool summarizer_called;
    std::string answer_start;
  } cases[] = {
      {"every node failed", plan_json({node_json("root", "FAIL all")}), std::string("ignored"), false,
       "I couldn't complete this — every step hit an internal model error"},
      {"a blank summary", planner_reply.value(), std::string(" \n\t"), true, "Completed all 3 step(s):\n"},
      {"a failed summary", planner_reply.value(), tl::unexpected(EngineError::ai("down")), true,
       "Completed all 3 step(s):\n"},
      {"a summary that is an internal error", planner_reply.value(), std::string("Detokenize failed"), true,
       "Completed all 3 step(s):\n"},
      {"one failure among three", plan_json({node_json("root", "a"), node_json("b", "FAIL b", "root"), node_json("c", "c")}),
       std::string("Mostly done."), true, "Mostly done."},
  };
  for (const auto& c : cases) {
    planner_reply = c.plan;
    summarizer_reply = c.summary;
    summarizer_requests.clear();
    auto answer = run();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_TRUE(answer->starts_with(c.answer_start)) << c.name << ": " << *answer;
    EXPECT_EQ(summarizer_requests.size(), c.summarizer_called ? 1u : 0u) << c.name;
  }
  EXPECT_NE(summarizer_requests[0].find("[b] (node error: Internal error: AI error: model down)\n  (did not fully meet its expected "
                                        "result)\n"),
            std::string::npos)
      << "[" << summarizer_requests[0] << "]";
}

TEST_F(GoalPipelineTest, AMissionNamesThePlanAndAResumedPlanAsksTheSummarizerWithNothing) {
  PlanState done;
  done.plan_id = "msn_42";
  done.completed_nodes = {"root", "api", "ui"};
  ASSERT_TRUE(save_plan_state(home, done));
  auto answer = run(kGoal, std::string("msn_42"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(plan_ids(), std::vector<std::string>{"msn_42"});
  EXPECT_TRUE(node_tasks.empty());
  ASSERT_EQ(summarizer_requests.size(), 1u);
  EXPECT_EQ(summarizer_requests[0], "");
  EXPECT_EQ(*answer, "  All three parts are built.\n");
}

TEST_F(GoalPipelineTest, ReviewModes) {
  const struct {
    turns::ReviewMode mode;
    bool with_reviewer;
    std::vector<agent::Critique> critiques;
    std::size_t node_reviews;
    std::vector<std::string> review_notes;
  } cases[] = {
      {turns::ReviewMode::PerNode, true, {}, 3, {}},
      {turns::ReviewMode::Final, true, {corvane::testing::accept(1.0f)}, 0, {"review: final review: accepted"}},
      {turns::ReviewMode::Final, true, {corvane::testing::revise(0.2f, "add tests")}, 0, {"review: final review: revise — add tests"}},
      {turns::ReviewMode::Final, true, {corvane::testing::not_reviewed()}, 0, {}},
      {turns::ReviewMode::Final, false, {}, 0, {}},
      {turns::ReviewMode::None, true, {}, 0, {}},
  };
  for (const auto& c : cases) {
    sink = std::make_shared<RecordingFlowSink>();
    auto reviewer = std::make_shared<corvane::testing::ScriptedReviewer>(c.critiques);
    context.reviewer = c.with_reviewer ? reviewer : nullptr;
    options.review_mode = c.mode;
    ASSERT_TRUE(run());
    std::vector<std::string> notes;
    for (const auto& notice : sink->notices()) {
      if (notice.starts_with("review: ")) notes.push_back(notice);
    }
    EXPECT_EQ(notes, c.review_notes) << static_cast<int>(c.mode);
    const std::size_t final_reviews = c.mode == turns::ReviewMode::Final && c.with_reviewer ? 1 : 0;
    EXPECT_EQ(reviewer->reviewed.size(), c.node_reviews + final_reviews) << static_cast<int>(c.mode);
    if (final_reviews == 1) {
      EXPECT_EQ(reviewer->requests.back(), kGoal);
      EXPECT_EQ(reviewer->expected.back(), "");
      EXPECT_TRUE(reviewer->reviewed.back().starts_with("Completed all 3 step(s):\n"));
    }
  }
}

TEST_F(GoalPipelineTest, GoalsOfTwoThreadsWithEqualCountsKeepApartPlans) {
  planner_reply = plan_json({node_json("root", "first"), node_json("n1", "second", "root")});
  ASSERT_TRUE(run("goal one"));
  context.thread_id = "thread-2";
  context.history = {message("user", "goal two")};
  ASSERT_TRUE(run("goal two"));
  const auto ids = plan_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_TRUE(ids[0].starts_with("turn-1-") && ids[1].starts_with("turn-1-"));
  EXPECT_EQ(node_tasks.size(), 4u) << "the second goal runs all its nodes";
}

// A binding without a caller is a run whose planner and summarizer calls fail: the goal runs as
// one node, and the step report answers.
TEST_F(GoalPipelineTest, ABindingWithoutACallerRunsTheGoalAsOneNode) {
  binding.caller = nullptr;
  ScopedLogCapture logs;
  auto answer = run();
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_TRUE(planner_requests.empty());
  EXPECT_TRUE(summarizer_requests.empty());
  EXPECT_EQ(sink->notices(), std::vector<std::string>{"plan: " + std::string(kFallbackNote)});
  const auto logged = planner_logs(logs);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(logged[1].ends_with("planner returned no usable tree (0 chars) — synthetic single-root fallback"))
      << logged[1];
  EXPECT_EQ(node_tasks.size(), 1u);
  EXPECT_TRUE(answer->starts_with("Completed all 1 step(s):\n")) << *answer;
  EXPECT_EQ(sink->run_of<RunEvent::Answer>(), std::vector<RunEvent::Answer>{{*answer}});
  EXPECT_EQ(plan_ids().size(), 1u);
}

TEST_F(GoalPipelineTest, AStopEndsTheRunWithWhatRan) {
  planner_reply = plan_json({node_json("root", "first"), node_json("n1", "second", "root")});
  driver.step = [this](int, const agent::run::RunInput&, agent::RunState& state) {
    std::lock_guard lock(mutex);
    node_tasks.push_back(state.log.seed.back().content);
    stop.request_stop();
    return agent::StepOutcome::terminal(agent::TerminalReason{agent::TerminalReason::NormalCompletion{}});
  };
  auto answer = run();
  ASSERT_TRUE(answer);
  EXPECT_EQ(node_tasks.size(), 1u);
  EXPECT_TRUE(summarizer_requests.empty());
  EXPECT_EQ(sink->run_of<RunEvent::Answer>().size(), 1u);
}

}  // namespace
}  // namespace corvane::pipeline
