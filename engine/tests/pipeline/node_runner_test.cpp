// The node runner over the real agent loop and a scripted step driver: category, model, role,
// specialist and prompt choices, the request each node's run is given, the judgement of its
// answer, the AI approval gate, progress events, and what reaches the turn's event sink.

#include "pipeline/execution/node_runner.h"

#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "agent/run_state.h"
#include "agent/tool_context.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "flow/flow_paths.h"
#include "flow/planned_turn.h"
#include "flow/turn_context.h"
#include "invocation/targets/specialist_selector.h"
#include "pipeline/execution/orchestrator_loop.h"
#include "pipeline/prompts/node_prompt.h"
#include "pipeline/specialist_fixtures.h"
#include "pipeline/specialists/live_catalog.h"
#include "roles/catalog/roles_catalog.h"
#include "roles/catalog_fixtures.h"
#include "roles/prompts/personas.h"
#include "roles/prompts/subagent_prompt.h"
#include "support/fake_specialist_selector.h"
#include "support/scripted_model_client.h"
#include "support/scripted_reviewer.h"
#include "support/scripted_step_driver.h"
#include "support/temp_dir.h"
#include "tools/verification/verify_report.h"

namespace corvane::pipeline {
namespace {

namespace fs = std::filesystem;
using agent::RunEvent;

// Tests keep just the log entries with this target, so lines written by the agent loop or the
// catalogues cannot shift the positions they check.
constexpr std::string_view kLogTarget = "corvane_engine::cli::pipeline::agentloop_runner";
// Stands for the turn's extra instructions. The expected prompts below carry it after a blank
// line, which shows where the runner puts it.
constexpr std::string_view kExtra = "Keep the answer short.";

// The lock covers writing alone. Tests read events directly, which is sound once the run that
// fills it has returned.
class RecordingRunSink final : public agent::RunEventSink {
 public:
  void send(const RunEvent& event) override {
    std::lock_guard lock(mutex_);
    events.push_back(event);
  }
  std::vector<RunEvent> events;

 private:
  std::mutex mutex_;
};

class RecordingProgress final : public ProgressSink {
 public:
  void send(const ProgressEvent& event) override {
    std::lock_guard lock(mutex_);
    events.push_back(event);
  }
  std::vector<ProgressEvent> events;

 private:
  std::mutex mutex_;
};

// Hands out the same answer on every call and counts the calls, so a test can tell a category
// taken from the node from one that had to be asked for. An empty optional plays a classifier that
// gives no answer.
class ScriptedClassifier final : public agent::ModeClassifier {
 public:
  explicit ScriptedClassifier(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  std::optional<std::string> classify(std::string_view, std::stop_token) override {
    ++asked;
    return answer_;
  }
  int asked = 0;

 private:
  std::optional<std::string> answer_;
};

// What one agent run was handed.
struct SeenRun {
  std::string system_prompt;
  std::string model;
  runtime::PermissionMode permission_mode = runtime::PermissionMode::Ask;
  bool trusted = false;
  bool build_mode = false;
  bool require_source_files = false;
  bool verify_on_finish = false;
  // Copied from the seed of the run's log, so it holds the messages the run started with: the
  // turn's history first, the node's task last.
  std::vector<threads::ChatMessage> history;
};

// The whole reply travels in a single chunk marked as done, so one stream item is enough to
// complete a model call.
llm::StreamItem runner_chunk(std::string text) {
  return llm::OllamaChatChunk{"m", llm::OllamaMessage{"assistant", std::move(text)}, true, std::nullopt};
}

threads::ChatMessage runner_message(std::string role, std::string content) {
  threads::ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

// The category is preset to a known word, so the classifier is left alone unless a test clears or
// changes it.
PlanNode plan_node(std::string id, PlanNodeType type, std::string task = "zzqx vorb") {
  PlanNode node;
  node.node_id = std::move(id);
  node.type = type;
  node.task = std::move(task);
  node.category = "coding";
  return node;
}

// The odd spacing is deliberate input for the contract tests: " tests pass " and " Run the checks
// " must come out trimmed. Of the two steps just "check" has its last flag set, and just that one
// turns up as a gate in the task message. The role covers all four components, so the same role
// can be bound to delegators and workers alike.
roles::RoleRuleSet test_role(std::string id, std::vector<std::string> tags = {}) {
  roles::RoleRuleSet role = roles::fixtures::ranked_role(
      std::move(id), {"unlikely trigger"},
      {roles::RoleComponent::Agent, roles::RoleComponent::SubAgent, roles::RoleComponent::Delegator,
       roles::RoleComponent::SubDelegator});
  role.one_liner = "Ships small changes.";
  role.metadata.tags = std::move(tags);
  role.rules.output_contract = "";
  role.rules.quality_gates = {" tests pass "};
  role.rules.task_flow = {roles::TaskStep{"plan", "Write the plan", false, false},
                          roles::TaskStep{"check", " Run the checks ", false, true}};
  return role;
}

// Drives a real runner with two scripted ends. The step driver records what each agent run was
// handed and ends it at once, and the model client streams the current answer. Tests set answer,
// fail, worked and code_fails, change context where needed, call run and then read runs, progress,
// run_sink and logs.
class NodeRunnerTest : public ::testing::Test {
 protected:
  NodeRunnerTest() {
    fs::create_directories(workspace);
    // Reads answer when the call arrives, not when the fixture is built, so a test may change it
    // between runs.
    client->on_stream = [this](const corvane::testing::ScriptedCall&) {
      std::lock_guard lock(mutex);
      return std::vector<llm::StreamItem>{runner_chunk(answer)};
    };
    // Each run ends in its first step, so the size of runs equals the number of agent runs
    // started. The order inside matters: the request is recorded before any outcome is chosen, and
    // the work is noted before the failure, which makes a failure after finished work possible.
    driver.step = [this](int, const agent::run::RunInput& input, agent::RunState& state) {
      std::lock_guard lock(mutex);
      runs.push_back(SeenRun{input.system_prompt, input.context.model, input.context.posture->mode(),
                             input.context.posture->workspace_trusted(), input.context.build_mode, input.context.require_source_files,
                             input.context.verify_on_finish, state.log.seed});
      // These two entries are what the runner can still report when the model fails later: the
      // output then begins with "Created or updated 1 file(s): a.py.".
      if (worked) {
        state.stats.tool_calls = 1;
        state.written_paths.push_back("a.py");
      }
      if (fail) return agent::StepOutcome::failed(EngineError::ai("model down"));
      // Comes after the failure check, so code_fails has no effect on a run that also has fail
      // set. The false in the outcome marks the program run as unsuccessful, while the agent run
      // itself still ends normally.
      if (code_fails) {
        auto report = std::make_shared<tools::verification::VerifyReport>();
        report->run = tools::verification::RunOutcome{"Traceback: boom", false};
        state.verify_report = report;
      }
      return agent::StepOutcome::terminal(agent::TerminalReason{agent::TerminalReason::NormalCompletion{}});
    };
    context.base.model = "turn-model";
    context.thread_id = "thread-1";
    context.base.workspace = workspace;
    context.base.router = client;
    context.base.sink = run_sink;
    // These two messages open the seed of each node's run, so a test that adds nothing else counts
    // three messages: these and the task.
    context.base.history = {runner_message("user", "earlier question"), runner_message("assistant", "earlier answer")};
    context.base.permission_mode = runtime::PermissionMode::Auto;
    context.base.trusted = true;
    context.base.verify_on_finish = true;
    context.plan_id = "plan-1";
    context.extra_instructions = std::string(kExtra);
    context.progress = progress;
  }

  // Makes a new runner for each call, so changes to context between two calls reach the next run.
  // The empty stop token means that nothing here can cancel a node.
  NodeRunResult run(const PlanNode& node, std::uint32_t iteration = 1) {
    AgentLoopNodeRunner runner(context, driver);
    return runner.start(node, iteration, {});
  }

  std::vector<std::string> runner_logs() const {
    std::vector<std::string> out;
    for (const auto& entry : logs.entries()) {
      if (entry.target == kLogTarget) out.push_back(entry.message);
    }
    return out;
  }

  // Declaration order matters: workspace and home are both computed from dir, so dir must be built
  // before them and is destroyed after them.
  corvane::testing::TempDir dir;
  fs::path workspace = dir.path() / "ws";
  ScopedEnv home{"CORVANE_HOME", (dir.path() / "home").string()};
  // These switches are removed for the length of a test, so values set in the shell that starts
  // the tests cannot turn on approval, roles or specialists. Tests that need one set it again in a
  // narrower scope.
  ScopedEnv approval{"CORVANE_AI_APPROVAL", std::nullopt};
  ScopedEnv role_rules{"CORVANE_ROLE_RULES", std::nullopt};
  ScopedEnv specialists_switch{"CORVANE_SPECIALISTS", std::nullopt};
  // Both live catalogues start empty, so a plain runner test sees no role and no specialist. Since
  // an installed specialist catalogue is not replaced, the reset must also come before the derived
  // fixture installs its own.
  roles::ScopedLiveRoleCatalogReset no_roles;
  specialists::ScopedLiveSpecialistCatalogReset no_specialists;
  ScopedLogCapture logs;

  // Held by both scripted callbacks while they read the settings or add to runs, because the agent
  // loop may call them from another thread.
  std::mutex mutex;
  std::string answer = "Built the parser and its tests.";
  bool fail = false;
  bool worked = false;      // the run made a tool call and wrote a file before it ended
  bool code_fails = false;  // the run ends with a failed verification report
  std::vector<SeenRun> runs;
  std::shared_ptr<corvane::testing::ScriptedModelClient> client = std::make_shared<corvane::testing::ScriptedModelClient>();
  std::shared_ptr<RecordingRunSink> run_sink = std::make_shared<RecordingRunSink>();
  std::shared_ptr<RecordingProgress> progress = std::make_shared<RecordingProgress>();
  corvane::testing::ScriptedStepDriver driver;
  NodeRunContext context;
};

// The node's own word wins after trimming and ignoring case, and the classifier is asked when that
// word is empty or unknown. "painting" names no category, so the classifier's "code" decides and
// gives "coding". A classifier word without a category, such as "image", or no answer at all ends
// in "chat".
TEST_F(NodeRunnerTest, CategoryFromTheNodeTheHeuristicOrTheClassifier) {
  const struct {
    const char* name;
    std::string category;
    bool has_classifier;
    std::optional<std::string> classifier_answer;
    std::string expected;
    int asked;
  } cases[] = {
      {"the node's word, any case and padding", "  CODING  ", true, "chat", "coding", 0},
      {"web is research", "web", true, "chat", "research", 0},
      {"goal is planning", "goal", false, std::nullopt, "planning", 0},
      {"nothing anywhere and no classifier", "", false, std::nullopt, "chat", 0},
      {"the classifier's word", "", true, "goal", "planning", 1},
      {"a classifier word without a category", "", true, "image", "chat", 1},
      {"no answer from the classifier", "", true, std::nullopt, "chat", 1},
      {"an unknown word is no category", "painting", true, "code", "coding", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<ScriptedClassifier> classifier;
    if (c.has_classifier) classifier = std::make_shared<ScriptedClassifier>(c.classifier_answer);
    context.base.mode_classifier = classifier;
    // A capture for each row, because several rows expect the same line: "chat" is the result of
    // three of them, and an older entry would hide a missing one.
    ScopedLogCapture capture;
    PlanNode node = plan_node("n1", PlanNodeType::Agent);
    node.category = c.category;
    run(node);
    bool found = false;
    for (const auto& entry : capture.entries()) {
      found = found || (entry.target == kLogTarget && entry.level == LogLevel::Info &&
                        entry.message == "[pipeline] node 'n1' category '" + c.expected + "'");
    }
    EXPECT_TRUE(found);
    if (classifier) {
      EXPECT_EQ(classifier->asked, c.asked);
    }
  }
}

// A model named on the node comes first, then the executor model, then the role default "coding".
// Names are trimmed, so "  big-model \t" runs as "big-model" and three blanks count as no name at
// all. Research nodes skip the executor model: the first row sets "exec-model" and still gets
// "coding".
TEST_F(NodeRunnerTest, ModelChoiceAndItsLogLine) {
  const struct {
    const char* name;
    std::string category;
    std::optional<std::string> resolved;
    std::optional<std::string> executor;
    std::string model;
    std::string line;
  } cases[] = {
      {"research ignores the executor model", "research", std::nullopt, "exec-model", "coding",
       "[pipeline] node 'n1' docResearcher model 'coding' (role default)"},
      {"a padded plan node model runs trimmed", "coding", "  big-model \t", "exec-model", "big-model",
       "[pipeline] node 'n1' agent model 'big-model' via PlanNode"},
      {"the executor model as configuration default", "coding", "   ", "exec-model", "exec-model",
       "[pipeline] node 'n1' agent model 'exec-model' via ConfigDefault"},
      {"no candidate", "chat", std::nullopt, std::nullopt, "coding",
       "[pipeline] node 'n1' agent model 'coding' (role default)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture capture;
    context.executor_model = c.executor;
    PlanNode node = plan_node("n1", PlanNodeType::Agent);
    node.category = c.category;
    node.resolved_model = c.resolved;
    // Runs pile up over the rows, so they are cleared to make runs[0] the run of this row.
    runs.clear();
    run(node);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].model, c.model);
    std::vector<std::string> lines;
    for (const auto& entry : capture.entries()) {
      if (entry.target == kLogTarget) lines.push_back(entry.message);
    }
    ASSERT_GE(lines.size(), 2u);
    // The position is part of the check: the runner writes one line to this target before it
    // reports the model.
    EXPECT_EQ(lines[1], c.line);
  }
}

// Permission mode, trust and verification are taken over from the turn, while the build settings
// follow the node's type: on for a worker, off for both kinds of research. Verification on finish
// stays on even for research.
TEST_F(NodeRunnerTest, TheRequestIsTheBaseWithTheNodesOwnSettings) {
  context.files_on_disk = "\n  src/main.rs\n  Cargo.toml\n";
  PlanNode node = plan_node("n1", PlanNodeType::Agent, "  Write the parser  ");
  run(node);
  PlanNode research = plan_node("r1", PlanNodeType::DocResearch);
  PlanNode code_research = plan_node("r2", PlanNodeType::CodeResearch);
  run(research);
  run(code_research);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].permission_mode, runtime::PermissionMode::Auto);
  EXPECT_TRUE(runs[0].trusted);
  EXPECT_TRUE(runs[0].verify_on_finish);
  EXPECT_TRUE(runs[0].build_mode);
  EXPECT_TRUE(runs[0].require_source_files);
  for (int i : {1, 2}) {
    EXPECT_FALSE(runs[i].build_mode) << i;
    EXPECT_FALSE(runs[i].require_source_files) << i;
    EXPECT_TRUE(runs[i].verify_on_finish) << i;
  }
  // Two messages of earlier history, one CONTEXT message for the files on disk, then the task. The
  // listing goes before the task so that the task remains the last thing the model reads.
  ASSERT_EQ(runs[0].history.size(), 4u);
  EXPECT_EQ(runs[0].history[0].content, "earlier question");
  EXPECT_EQ(runs[0].history[1].content, "earlier answer");
  EXPECT_EQ(runs[0].history[2].role, "user");
  // The listing is trimmed as one block: the indent before src/main.rs is gone, but the one before
  // Cargo.toml, inside the block, stays.
  EXPECT_EQ(runs[0].history[2].content,
            "CONTEXT — files already on disk in the working directory. CONTINUE this existing project: build to its "
            "structure and stack, do NOT switch language or framework, do NOT recreate files that already exist.\n"
            "src/main.rs\n  Cargo.toml");
  EXPECT_EQ(runs[0].history[3].role, "user");
  EXPECT_EQ(runs[0].history[3].content, "  Write the parser  ") << "no contract: the task unchanged";
  EXPECT_TRUE(runs[0].history[3].id.empty());
  EXPECT_TRUE(runs[0].history[3].created_at.empty());

  context.files_on_disk = " \n ";
  runs.clear();
  run(node);
  EXPECT_EQ(runs[0].history.size(), 3u) << "a blank listing adds no CONTEXT message";
}

// The iteration number must not leak into the prompt or the history. A node that is run again gets
// word for word the same request, here for iterations 1 and 3.
TEST_F(NodeRunnerTest, IterationsBuildTheSamePrompts) {
  PlanNode node = plan_node("n1", PlanNodeType::SubAgent);
  node.expected_result.description = "a parser";
  run(node, 1);
  run(node, 3);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].system_prompt, runs[1].system_prompt);
  EXPECT_EQ(runs[0].history, runs[1].history);
}

TEST_F(NodeRunnerTest, TheAnswerIsJudged) {
  // The judgement is made on the run's outcome: what the answer says cannot change it.
  const struct {
    const char* name;
    std::string answer;
    bool fail;
    bool worked;
    bool code_fails;
    std::string output;  // the whole output, or its start when `whole` is false
    bool whole;
    bool finished;
    // Separate from finished, as the last two rows show: both have an internal error, but the run
    // that had already written a file counts as finished and the one without any work does not.
    bool internal_error;
  } cases[] = {
      {"an answer", "Built it.", false, false, false, "Built it.", true, true, false},
      {"a blank answer", " \n ", false, false, false, "", true, false, false},
      {"an answer that quotes a node error", "(node error: earlier)", false, false, false, "(node error: earlier)",
       true, true, false},
      {"an answer that says it does not run yet", "The service does not run yet, sorry.", false, false, false,
       "The service does not run yet, sorry.", true, true, false},
      {"code that fails its verification", "Built it.", false, true, true, "Built it.\n\n⚠ The code does not run yet",
       false, false, false},
      {"an agent error", "unused", true, false, false, "(node error: Internal error: AI error: model down)", true, false,
       true},
      {"an agent error after work", "unused", true, true, false, "Created or updated 1 file(s): a.py.", false, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer = c.answer;
    fail = c.fail;
    worked = c.worked;
    code_fails = c.code_fails;
    const NodeRunResult result = run(plan_node("n1", PlanNodeType::Agent));
    if (c.whole) {
      EXPECT_EQ(result.output, c.output);
    } else {
      // Here the runner adds text of its own after the expected start, so just the start is
      // compared.
      EXPECT_TRUE(result.output.starts_with(c.output)) << result.output;
    }
    EXPECT_EQ(result.finished, c.finished);
    EXPECT_EQ(result.internal_error, c.internal_error);
    EXPECT_TRUE(result.artifacts.empty());
    EXPECT_EQ(result.tokens_used, 0u);
  }
}

// Long texts are cut for progress events: a task of 130 characters becomes its first 120 and an
// ellipsis, an answer of 2100 becomes 2000 and an ellipsis. The start event has no output yet, so
// its field is empty.
TEST_F(NodeRunnerTest, ProgressEventsAndNoNodeAnswerOnTheTurnsSink) {
  const std::string task = std::string(130, 't');
  answer = std::string(2100, 'a');
  run(plan_node("n1", PlanNodeType::Agent, task));
  ASSERT_EQ(progress->events.size(), 2u);
  EXPECT_EQ(std::get<NodeProgress>(progress->events[0]),
            (NodeProgress{"n1", std::string(120, 't') + "…", std::nullopt, NodeProgressStatus::Started}));
  EXPECT_EQ(std::get<NodeProgress>(progress->events[1]),
            (NodeProgress{"n1", std::string(120, 't') + "…", std::string(2000, 'a') + "…", NodeProgressStatus::Finished}));

  // The nodes share the turn's sink. An answer or delta let through here would look like the reply
  // of the whole turn, so those kinds are held back while status events pass.
  bool saw_status = false;
  for (const auto& event : run_sink->events) {
    EXPECT_FALSE(std::holds_alternative<RunEvent::Answer>(event.event));
    EXPECT_FALSE(std::holds_alternative<RunEvent::Started>(event.event));
    EXPECT_FALSE(std::holds_alternative<RunEvent::Delta>(event.event));
    EXPECT_FALSE(std::holds_alternative<RunEvent::StreamEnd>(event.event));
    saw_status = saw_status || std::holds_alternative<RunEvent::Status>(event.event);
  }
  EXPECT_TRUE(saw_status) << "the rest of the run's events still reach the turn";

  // Feeds the filter directly, as the run above does not produce every kind of event. Eight go in
  // and three come out, in their original order: the notice, the metrics and the phase.
  auto inner = std::make_shared<RecordingRunSink>();
  auto filter = node_event_filter(inner);
  for (const RunEvent& event : {RunEvent{RunEvent::Started{}}, RunEvent{RunEvent::Delta{"x"}},
                                RunEvent{RunEvent::StreamEnd{true}}, RunEvent{RunEvent::Answer{"a"}},
                                RunEvent{RunEvent::Notice{"hook", "n"}}, RunEvent{RunEvent::Failed{"f"}},
                                RunEvent{RunEvent::Metrics{}}, RunEvent{RunEvent::Phase{"p", "P"}}}) {
    filter->send(event);
  }
  EXPECT_EQ(inner->events, (std::vector<RunEvent>{RunEvent{RunEvent::Notice{"hook", "n"}}, RunEvent{RunEvent::Metrics{}},
                                                  RunEvent{RunEvent::Phase{"p", "P"}}}))
      << "a node's failure is its result, not the turn's";
}

// The switch is compared exactly: "true" and "1 " with a trailing blank leave approval off. With
// "1" but no approver the gate is skipped and the node still finishes.
TEST_F(NodeRunnerTest, AiApprovalOnlyForExactlyOne) {
  // Shared by all rows and stocked with eight rejections, so a review made in a row that should
  // not ask would also show up as an unfinished node.
  auto rejecting = std::make_shared<corvane::testing::ScriptedReviewer>(
      std::vector<agent::Critique>(8, corvane::testing::revise(0.1f, "")));
  const struct {
    const char* name;
    std::optional<std::string> env;
    bool approver;
    bool asked;
  } cases[] = {
      {"exactly 1", "1", true, true},
      {"true", "true", true, false},
      {"1 with a trailing blank", "1 ", true, false},
      {"unset", std::nullopt, true, false},
      {"1 without an approver", "1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("CORVANE_AI_APPROVAL", c.env);
    context.approver = c.approver ? rejecting : nullptr;
    // The reviewer keeps its list across the rows, so each row looks at the growth and not at the
    // total.
    const auto before = rejecting->reviewed.size();
    progress->events.clear();
    const NodeRunResult result = run(plan_node("n1", PlanNodeType::Agent));
    EXPECT_EQ(rejecting->reviewed.size() - before, c.asked ? 1u : 0u);
    EXPECT_EQ(result.finished, !c.asked);
    // Start and end make two events. A rejection adds its notice between them, which makes three.
    EXPECT_EQ(progress->events.size(), c.asked ? 3u : 2u);
  }
}

// A review that could not be made counts as a rejection, so a missing verdict never lets a node
// finish. The reasons go to the end of the answer, and without guidance the sentence stops before
// the second colon.
TEST_F(NodeRunnerTest, ARejectionAppendsItsReasonsAndSendsANotice) {
  ScopedEnv env("CORVANE_AI_APPROVAL", "1");
  PlanNode node = plan_node("n1", PlanNodeType::Agent, "Write the parser");
  node.expected_result = ExpectedResult{"a parser", {" parses ", " "}, "run the tests"};
  const struct {
    const char* name;
    agent::Critique critique;
    std::string suffix;
  } cases[] = {
      {"the reviewer's guidance", corvane::testing::revise(0.2f, "missing tests"),
       "\n\n[approval] rejected: result does not match the expected result: missing tests"},
      {"no guidance", corvane::testing::revise(0.2f, ""),
       "\n\n[approval] rejected: result does not match the expected result"},
      {"a review that could not be made", corvane::testing::not_reviewed(),
       "\n\n[approval] rejected: approver unavailable (no reviewer) — default-fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reviewer = std::make_shared<corvane::testing::ScriptedReviewer>(std::vector<agent::Critique>{c.critique});
    context.approver = reviewer;
    progress->events.clear();
    const NodeRunResult result = run(node);
    EXPECT_FALSE(result.finished);
    EXPECT_EQ(result.output, answer + c.suffix);
    ASSERT_EQ(reviewer->reviewed.size(), 1u);
    // The reviewer sees the bare answer. The rejection text is added afterwards and must not
    // become part of what was judged.
    EXPECT_EQ(reviewer->reviewed[0], answer);
    EXPECT_EQ(reviewer->requests[0], "Write the parser");
    // The expected result is flattened into lines: the description, one dash line for each
    // criterion that is not blank, then the verification. " parses " is trimmed and " " is
    // dropped.
    EXPECT_EQ(reviewer->expected[0], "a parser\n- parses\nVerification: run the tests");
    ASSERT_EQ(progress->events.size(), 3u);
    EXPECT_EQ(std::get<NodeProgress>(progress->events[0]).status, NodeProgressStatus::Started);
    EXPECT_EQ(std::get<ProgressNotice>(progress->events[1]),
              (ProgressNotice{"approval", "node 'n1' result rejected by AI approval — re-iterating"}));
    EXPECT_EQ(std::get<NodeProgress>(progress->events[2]).status, NodeProgressStatus::NotFinished);
  }

  auto approving = std::make_shared<corvane::testing::ScriptedReviewer>();
  context.approver = approving;
  EXPECT_TRUE(run(node).finished);
  // The first run was approved and used the one review. This run fails, so the count must still be
  // one afterwards.
  fail = true;
  EXPECT_FALSE(run(node).finished);
  EXPECT_EQ(approving->reviewed.size(), 1u) << "an unfinished answer is never sent for approval";
}

// The live role catalogue and specialist catalogue of the prompt tests.
class NodePromptTest : public NodeRunnerTest {
 protected:
  // The base fixture has already emptied the catalogue slot, so this install must succeed. Both
  // profiles carry default skills, which lets the prompt tests tell the skills line apart from the
  // specialist's own text.
  NodePromptTest() {
    specialists::SpecialistCatalog catalog;
    catalog.version = "test";
    auto rust = specialists::testing::profile_for("sa.code.rust");
    rust.default_skills = {"rust-fmt", "cargo-test"};
    catalog.profiles.emplace(rust.specialist_id, rust);
    // Only a catalogue put together by hand can hold an id the id rule refuses.
    auto bad = specialists::testing::profile_for("sa.code.lint");
    // Changed before the insert, so the map key and the id inside the profile agree.
    bad.specialist_id = "sa.Code.Lint";
    bad.default_skills = {"lint"};
    catalog.profiles.emplace(bad.specialist_id, bad);
    EXPECT_TRUE(specialists::install_live_specialist_catalog(std::move(catalog)));
  }
  // The selector slot is process-wide, so it is emptied to keep a fake selector out of later
  // tests.
  ~NodePromptTest() override { invocation::targets::specialist_selector_slot().install(nullptr); }

 public:

  // Puts a fake selector with one fixed selection into the slot and replaces any earlier one. No
  // id gives the generic fallback. An id is not looked up here, so a test can also select one that
  // the catalogue does not hold. The selector is returned so that its requests can be inspected.
  std::shared_ptr<corvane::testing::FakeSpecialistSelector> select(std::optional<std::string> id) {
    invocation::targets::Selection selection = invocation::targets::builtin_generic_selection();
    if (id) selection = invocation::targets::Selection{*id, "sa_0000", "code-debug", 0.9f, false, {}};
    auto selector = std::make_shared<corvane::testing::FakeSpecialistSelector>(selection, true);
    invocation::targets::specialist_selector_slot().install(selector);
    return selector;
  }

  // Binds the node's role apart from the runner, with the component that the test expects the
  // runner to use. A wrong component in the runner then shows as a different prompt.
  roles::AssignedRole bound(const PlanNode& node, roles::RoleComponent component) {
    roles::NodeRoleRequest request;
    request.planned_role_id = node.role_id;
    request.node_key = node.node_id;
    request.task_text = node.task;
    request.model_reference = "coding";
    request.component = component;
    request.retrieval_allowed = true;
    auto role = roles::assign_node_role(request);
    EXPECT_TRUE(role);
    // A failed binding has already been recorded above. The empty role lets the test go on to its
    // own comparison instead of reading a missing value.
    return role.value_or(roles::AssignedRole{});
  }

  // Bound the same way the runner binds a planner-chosen role.
  static std::string assembled(roles::PersonaKind kind, const roles::AssignedRole& role, std::string_view overlay = {}) {
    roles::PromptInputs inputs;
    inputs.specialist_overlay = overlay;
    inputs.preamble = role.one_liner;
    inputs.overlay = role.fragment;
    inputs.trailing_text = kExtra;
    return roles::assemble_system_prompt(roles::Persona{std::move(kind)}, inputs).text;
  }

  // Overrides the base fixture's removal of the same variable. Members of the derived class are
  // destroyed first, so the base's setting comes back before the base restores the outer one.
  ScopedEnv all_specialists{"CORVANE_SPECIALISTS", "all"};
  // Two roles that differ in their tags alone, so the change of permission mode can be traced to
  // "risk:high". Any other role id in these tests is unknown to the catalogue.
  roles::fixtures::LiveCatalog live_roles{
      roles::fixtures::catalog_of({test_role("role_def_worker"), test_role("role_def_risky", {"ops", "risk:high"})})};
};

// The node's type decides first. A root takes the goal executor prompt even with a role and never
// asks for a specialist, and delegators use their role if they have one. Workers ask the selector
// once whether or not they have a role, and then combine role, specialist and skills.
TEST_F(NodePromptTest, TheEightPromptRows) {
  const std::string extra = "\n\n" + std::string(kExtra);
  // Its place differs by path: with a role the skills come after the extra instructions, which are
  // already inside the assembled prompt, and without a role they come before them.
  const std::string rust_skills = "\n\nPreferred skills for this work: rust-fmt, cargo-test.";
  const std::string rust_overlay = "You are sa.code.rust.";
  const struct {
    const char* name;
    PlanNodeType type;
    bool role;
    std::optional<std::string> specialist;
    // A function, because the rows with a role need the finished node to work out the prompt. It
    // is called after the run, with the same node the runner was given.
    std::function<std::string(NodePromptTest&, const PlanNode&)> expected;
    bool asks_for_specialist;
  } cases[] = {
      {"root", PlanNodeType::Root, true, "sa.code.rust",
       [&](auto&, auto&) { return std::string(goal_executor_prompt()) + extra; }, false},
      {"delegator without role", PlanNodeType::Delegator, false, std::nullopt,
       [&](auto&, auto&) { return std::string(goal_executor_prompt()) + extra; }, false},
      {"delegator with role", PlanNodeType::Delegator, true, std::nullopt,
       [&](NodePromptTest& t, const PlanNode& n) {
         return assembled(roles::PersonaKind::Delegator, t.bound(n, roles::RoleComponent::Delegator));
       },
       false},
      {"sub-delegator with role", PlanNodeType::SubDelegator, true, std::nullopt,
       [&](NodePromptTest& t, const PlanNode& n) {
         return assembled(roles::PersonaKind::SubDelegator, t.bound(n, roles::RoleComponent::SubDelegator));
       },
       false},
      {"worker with role and a specialist", PlanNodeType::Agent, true, "sa.code.rust",
       [&](NodePromptTest& t, const PlanNode& n) {
         return assembled(roles::PersonaKind::specialist("sa.code.rust"), t.bound(n, roles::RoleComponent::Agent),
                          rust_overlay) +
                rust_skills;
       },
       true},
      {"worker with role and a specialist whose id is refused", PlanNodeType::DocResearch, true, "sa.Code.Lint",
       [&](NodePromptTest& t, const PlanNode& n) {
         // A refused id loses the specialist persona and its overlay, and the plain sub-agent
         // persona takes over. The profile's skills are still named. The document research node
         // binds its role as an Agent.
         return assembled(roles::PersonaKind::SubAgent, t.bound(n, roles::RoleComponent::Agent)) +
                "\n\nPreferred skills for this work: lint.";
       },
       true},
      {"worker with role and no specialist", PlanNodeType::SubAgent, true, std::nullopt,
       [&](NodePromptTest& t, const PlanNode& n) {
         // This node type binds its role as a SubAgent, where the other worker rows with a role
         // bind it as an Agent.
         return assembled(roles::PersonaKind::SubAgent, t.bound(n, roles::RoleComponent::SubAgent));
       },
       true},
      {"worker without role and with a specialist", PlanNodeType::CodeResearch, false, "sa.code.rust",
       [&](auto&, auto&) { return roles::build_subagent_system_prompt(rust_overlay) + rust_skills + extra; }, true},
      {"worker without role or specialist", PlanNodeType::SubAgent, false, std::nullopt,
       [&](auto&, auto&) { return std::string(subagent_protocol_prompt()) + extra; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto selector = select(c.specialist);
    PlanNode node = plan_node("n1", c.type, "Fix the parser crash");
    node.origin.kind = NodeOrigin::Kind::Preconfigured;  // no retrieval: only the planner's role binds
    if (c.role) node.role_id = "role_def_worker";
    runs.clear();
    ScopedLogCapture capture;
    run(node);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].system_prompt, c.expected(*this, node));
    EXPECT_EQ(selector->requests().size(), c.asks_for_specialist ? 1u : 0u);
    bool role_bound_line = false;
    for (const auto& entry : capture.entries()) {
      role_bound_line = role_bound_line || entry.message == "[role_rules] role_bound node='n1' role='role_def_worker'";
    }
    // The root row has a role id too, but the root does not bind it, so no such line may appear
    // there.
    EXPECT_EQ(role_bound_line, c.role && c.type != PlanNodeType::Root);
  }
  const std::string protocol(subagent_protocol_prompt());
  EXPECT_NE(protocol.find("{{NODE_ID}}"), std::string::npos) << "placeholders stay as written";
}

// The request repeats the node's fields as written: the category stays "Coding" with its capital
// even though the runner compares categories without regard to case. No grants are passed on.
TEST_F(NodePromptTest, TheSpecialistRequestAndWhenASelectionIsUsed) {
  auto selector = select("sa.code.rust");
  PlanNode node = plan_node("n1", PlanNodeType::Agent, "Fix the parser crash");
  node.category = "Coding";
  node.expected_result.description = "  ";
  node.preferred_specialist_group = "code";
  run(node);
  ASSERT_EQ(selector->requests().size(), 1u);
  const auto request = selector->requests()[0];
  EXPECT_EQ(request.task, "Fix the parser crash");
  EXPECT_EQ(request.expected_result, std::nullopt) << "a blank expected result is left out";
  EXPECT_TRUE(request.grants.empty());
  EXPECT_EQ(request.parent_domain, std::optional<std::string>("Coding"));
  EXPECT_EQ(request.preferred_group, std::optional<std::string>("code"));

  // The specialist switch, a selection the catalogue does not hold, and a fallback all give none.
  const std::string protocol = std::string(subagent_protocol_prompt()) + "\n\n" + std::string(kExtra);
  const struct {
    const char* name;
    std::optional<std::string> id;
    std::optional<std::string> env;
  } cases[] = {
      {"specialists switched off", "sa.code.rust", "off"},
      {"another group only", "sa.code.rust", "data"},
      {"unknown to the catalogue", "sa.code.go", "all"},
      {"a fallback", std::nullopt, "all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("CORVANE_SPECIALISTS", c.env);
    // The rows differ in what is selected and in the switch. "data" admits another group than that
    // of sa.code.rust, so the choice is discarded although the catalogue holds it.
    select(c.id);
    runs.clear();
    run(plan_node("n1", PlanNodeType::SubAgent));
    // The full prompt is compared, so neither the overlay nor the line of preferred skills may
    // remain from a selection that was turned down.
    EXPECT_EQ(runs[0].system_prompt, protocol);
  }
}

// The mode changes in one case: Auto with a role tagged as high risk becomes Ask. An unknown role
// or no role leaves Auto, and Ask stays Ask.
TEST_F(NodePromptTest, AHighRiskRoleAsksInsteadOfAuto) {
  EXPECT_EQ(mask_flag_for_high_risk_role(runtime::PermissionMode::Auto, "role_def_risky"), runtime::PermissionMode::Ask);
  EXPECT_EQ(mask_flag_for_high_risk_role(runtime::PermissionMode::Auto, "role_def_worker"), runtime::PermissionMode::Auto);
  EXPECT_EQ(mask_flag_for_high_risk_role(runtime::PermissionMode::Auto, "role_def_unknown"), runtime::PermissionMode::Auto);
  EXPECT_EQ(mask_flag_for_high_risk_role(runtime::PermissionMode::Auto, std::nullopt), runtime::PermissionMode::Auto);
  EXPECT_EQ(mask_flag_for_high_risk_role(runtime::PermissionMode::Ask, "role_def_risky"), runtime::PermissionMode::Ask);

  // The generic fallback keeps specialists out of this test, so the role id is the one thing that
  // differs between the two runs.
  select(std::nullopt);
  PlanNode node = plan_node("n1", PlanNodeType::Agent);
  node.role_id = "role_def_risky";
  run(node);
  node.role_id = "role_def_unknown";
  run(node);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].permission_mode, runtime::PermissionMode::Ask);
  EXPECT_EQ(runs[1].permission_mode, runtime::PermissionMode::Auto);
}

// Without a contract the task is passed on untouched, blanks and line break included. As soon as
// there is one line of contract the task is trimmed and the heading is added.
TEST_F(NodePromptTest, TheTaskMessageCarriesTheContract) {
  PlanNode node = plan_node("n1", PlanNodeType::Agent, "  Build the parser \n");
  EXPECT_EQ(build_node_task_prompt(node, std::nullopt), "  Build the parser \n");
  node.expected_result.success_criteria = {"  ", ""};
  EXPECT_EQ(build_node_task_prompt(node, std::nullopt), "  Build the parser \n") << "blank criteria count as none";
  EXPECT_EQ(build_node_task_prompt(node, "role_def_unknown"), "  Build the parser \n");

  const std::string head =
      "Build the parser\n\nACCEPTANCE CRITERIA (all must be true before you finish — build to THIS contract, not "
      "your own guess):";
  // Each part is trimmed and the blank criterion is dropped, so three criteria give two lines. The
  // verification follows without a dash.
  node.expected_result = ExpectedResult{" a parser ", {" parses JSON ", " ", "reports errors"}, " run cargo test "};
  EXPECT_EQ(build_node_task_prompt(node, std::nullopt),
            head + "\n- Expected result: a parser\n- parses JSON\n- reports errors\nVerification: run cargo test");
  // The role's lines go between the node's criteria and the verification. The test role's output
  // contract is empty and still gets its line, which ends in a blank after the colon. The "plan"
  // step is not a gate and is left out.
  EXPECT_EQ(build_node_task_prompt(node, "role_def_worker"),
            head +
                "\n- Expected result: a parser\n- parses JSON\n- reports errors"
                "\n- Role output contract (role_def_worker): "
                "\n- Role quality gate: tests pass"
                "\n- Role gate step 'check' must be satisfied: Run the checks"
                "\nVerification: run cargo test");
  // With no expected result on the node the role alone is enough to bring in the heading, and
  // there is no verification line.
  node.expected_result = {};
  EXPECT_EQ(build_node_task_prompt(node, "role_def_worker"),
            head + "\n- Role output contract (role_def_worker): \n- Role quality gate: tests pass"
                   "\n- Role gate step 'check' must be satisfied: Run the checks");
}

// Two separate model clients are at work: the orchestrator's gives the scripted actions, and the
// fixture's answers for the nodes. Both nodes go through one runner and the fixture's step driver.
TEST_F(NodeRunnerTest, ATwoNodePlanUnderTheOrchestrator) {
  // Replaces the fixture's fixed answer with an echo of the last message, so each record's output
  // shows which task produced it.
  client->on_stream = [](const corvane::testing::ScriptedCall& call) {
    return std::vector<llm::StreamItem>{runner_chunk("done: " + call.last_content)};
  };
  auto orchestrator = std::make_shared<corvane::testing::ScriptedModelClient>();
  // The second reply has words before its JSON, so the loop must find the action inside a longer
  // text.
  auto replies = std::make_shared<std::vector<std::string>>(std::vector<std::string>{
      R"({"action":"run_node","id":"api"})", "Next: {\"action\":\"run_node\",\"id\":\"ui\"}", R"({"action":"finalize"})"});
  orchestrator->on_complete = [replies](const corvane::testing::ScriptedCall&) {
    // Once the script is used up the reply is empty and not a read past the end. The call count
    // checked below shows that three replies are enough.
    std::string next = replies->empty() ? "" : replies->front();
    if (!replies->empty()) replies->erase(replies->begin());
    return Result<std::string>(next);
  };
  PlanNode api = plan_node("api", PlanNodeType::Agent, "Write the API");
  PlanNode ui = plan_node("ui", PlanNodeType::Agent, "Write the UI");
  // The scripted order respects this dependency: api has a result before ui is asked for.
  ui.depends_on = {"api"};
  const ExecutionGraph graph{"plan-1", 1, {api, ui}};
  AgentLoopNodeRunner runner(context, driver);
  const auto outcome = run_orchestrator_loop(graph, kOrchestratorStepBudget, kOrchestratorRole,
                                             RoutedModelCaller(orchestrator), runner, nullptr);
  const PlanRunResult result = orchestrator_run_result(outcome, graph);
  EXPECT_EQ(result.completed, (std::set<std::string>{"api", "ui"}));
  EXPECT_TRUE(result.blocked.empty());
  ASSERT_EQ(result.records.size(), 2u);
  EXPECT_EQ(result.records[0].node_id, "api");
  EXPECT_EQ(result.records[0].outcome.status, NodeStatus::Ok);
  EXPECT_NE(result.records[0].outcome.output.find("Write the API"), std::string::npos) << result.records[0].outcome.output;
  EXPECT_EQ(result.records[1].node_id, "ui");
  EXPECT_NE(result.records[1].outcome.output.find("Write the UI"), std::string::npos) << result.records[1].outcome.output;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].history.back().content, "Write the API");
  EXPECT_EQ(runs[1].history.back().content, "Write the UI");
  EXPECT_EQ(orchestrator->calls().size(), 3u);
  // Two nodes with a start and an end each make four. Other kinds of progress events are not
  // counted.
  EXPECT_EQ(std::count_if(progress->events.begin(), progress->events.end(),
                          [](const ProgressEvent& e) { return std::holds_alternative<NodeProgress>(e); }),
            4);
}

// Follows a turn through goal_turn and node_run_context into a real run. The thread, history,
// permission mode, trust and reviewer are carried over, while the prompt and the model are the
// node's own.
TEST_F(NodeRunnerTest, ThePlanRunsContextIsTheTurnsRequest) {
  class SilentSink final : public turns::TurnEventSink {
   public:
    void send(const RunEvent&) override {}
    void send_turn_event(const turns::TurnEvent&) override {}
  };
  agent::StopSender stop;
  flow::TurnContext turn;
  turn.model_name = "turn-model";
  turn.workspace_dir = workspace;
  turn.system_prompt = "the turn's own prompt";
  turn.history = {runner_message("user", "build me a parser")};
  turn.thread_id = "thread-9";
  turn.model_client = client;
  turn.flags = flow::TurnFlags{runtime::PermissionMode::Auto, true, false, false};
  turn.reviewer = std::make_shared<corvane::testing::ScriptedReviewer>();
  // Even an empty planner block marks the turn as one that may plan, and that is why a classifier
  // is expected in the context below.
  turn.planner = flow::PlannerBlock{};
  turn.stop = stop.signal();
  turns::TurnRunOptions options;
  options.review_mode = turns::ReviewMode::Final;

  NodeRunContext from_turn =
      node_run_context(flow::goal_turn(turn, options, std::make_shared<SilentSink>(), nullptr), "plan-7");
  EXPECT_EQ(from_turn.thread_id, "thread-9");
  EXPECT_EQ(from_turn.plan_id, "plan-7");
  EXPECT_EQ(from_turn.approver, turn.reviewer);
  // The turn's prompt is dropped here already, because each node gets a prompt built for its type.
  // The last check of this test confirms that it does not come back.
  EXPECT_TRUE(from_turn.base.system_prompt.empty());
  EXPECT_NE(from_turn.base.mode_classifier, nullptr) << "a turn that may plan can classify";
  EXPECT_EQ(from_turn.executor_model, "executor");

  // The context is moved into the runner, so every check on from_turn has to stand above this
  // line.
  AgentLoopNodeRunner runner(std::move(from_turn), driver);
  runner.start(plan_node("n1", PlanNodeType::Agent, "Write the parser"), 1, stop.signal());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].model, "executor") << "a node without a model of its own runs on the executor";
  EXPECT_EQ(runs[0].permission_mode, runtime::PermissionMode::Auto);
  EXPECT_TRUE(runs[0].trusted);
  EXPECT_TRUE(runs[0].build_mode) << "a worker node builds whatever the turn's flag";
  // One message of the turn's history and the task. No files on disk were listed, so there is no
  // CONTEXT message between them.
  ASSERT_EQ(runs[0].history.size(), 2u);
  EXPECT_EQ(runs[0].history[0].content, "build me a parser");
  EXPECT_EQ(runs[0].history[1].content, "Write the parser");
  EXPECT_NE(runs[0].system_prompt, "the turn's own prompt");
}

// The three names are tried from left to right after trimming: " " is skipped, " bound " gives
// "bound", and "conf" is not reached. The classify and embedder roles keep their fixed models, and
// the first line shows that even three given names do not change that. With no name left, the
// final flag decides between the role's built-in default and no model at all.
TEST(NodeModel, ResolveNodeModel) {
  EXPECT_EQ(resolve_node_model(CategoryRole{}, "x", "y", "z", false), (NodeModel{"classify", BindingOrigin::Trio}));
  EXPECT_EQ(resolve_node_model(model::RoleSlot::Embedder, std::nullopt, std::nullopt, std::nullopt, false),
            (NodeModel{"embedder", BindingOrigin::Trio}));
  EXPECT_EQ(resolve_node_model(model::RoleSlot::Agent, " ", " bound ", "conf", false),
            (NodeModel{"bound", BindingOrigin::AgentBinding}));
  EXPECT_EQ(resolve_node_model(model::RoleSlot::Summarizer, std::nullopt, std::nullopt, std::nullopt, true),
            (NodeModel{"summarization", BindingOrigin::EmbeddedDefault}));
  EXPECT_EQ(resolve_node_model(model::RoleSlot::Agent, std::nullopt, "", std::nullopt, false), std::nullopt);
}

}  // namespace
}  // namespace corvane::pipeline
