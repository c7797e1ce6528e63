// Tool actions under the stuck guard and the write guard: what runs, what is skipped, what is
// escalated, and what a call leaves for the user, the model and the run's bookkeeping.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "agent/hooks.h"
#include "agent/run_state.h"
#include "agent/step_services.h"
#include "agent/tool_action.h"
#include "agent/tool_context.h"
#include "core/json.h"
#include "resources/resource_governor.h"
#include "support/recording_event_sink.h"
#include "support/scripted_model_client.h"
#include "support/temp_dir.h"

namespace corvane::agent {
namespace {

using tools::verification::CheckStatus;
using tools::verification::FileCheck;
using tools::verification::VerifyReport;

json::Value create(std::string path, std::string content) {
  return json::Value{{"path", std::move(path)}, {"content", std::move(content)}};
}

struct ToolActionTest : ::testing::Test {
  testing::TempDir workspace;
  std::shared_ptr<testing::RecordingEventSink> sink = std::make_shared<testing::RecordingEventSink>();
  std::shared_ptr<testing::ScriptedModelClient> client = std::make_shared<testing::ScriptedModelClient>("scripted", false);
  AgentToolContext context;
  RunState state = new_run_state({}, kPermissionAsk, nullptr, {});
  StepServices services;
  int executed = 0;
  // What the counting executor answers; by default it writes the file it is asked to create.
  std::function<ToolOutcome(std::string_view, const json::Value&)> answer = [this](std::string_view tool,
                                                                                 const json::Value& params) {
    if (is_create_or_write_tool(tool)) {
      const auto path = workspace.path() / params.at("path").get<std::string>();
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << params.at("content").get<std::string>();
    }
    return ToolOutcome{"wrote it", true};
  };

  void SetUp() override {
    context.workspace = workspace.path();
    context.events = sink;
    context.router = client;
    context.model = "qwen2.5-coder-3b";  // a small model: an 80-line budget
    services.execute_action = [this](AgentToolContext&, RunState&, std::string_view tool, const json::Value& params,
                                     std::stop_token) {
      ++executed;
      return answer(tool, params);
    };
  }

  StepOutcome run(std::string_view tool, const json::Value& params) {
    return run_tool_action(context, state, services, tool, params);
  }

  std::vector<std::string> nudges() const {
    std::vector<std::string> out;
    for (const auto& event : state.log.events) {
      if (const auto* nudge = std::get_if<LogEvent::Nudge>(&event.event)) out.push_back(nudge->text);
    }
    return out;
  }
};

TEST_F(ToolActionTest, ACreateRunsOnceAndIsBookedAndAnIdenticalOneIsSkipped) {
  EXPECT_TRUE(run("file.create", create("app/main.py", "print(1)\n")).is_continue());
  EXPECT_EQ(executed, 1);
  EXPECT_EQ(state.written_paths, std::vector<std::string>{"app/main.py"});
  EXPECT_EQ(state.actions_completed, 1u);
  EXPECT_EQ(state.action_labels, std::vector<std::string>{"file.create app/main.py"});
  EXPECT_EQ(state.tool_results.back(), "TOOL file.create RESULT:\nwrote it");
  const auto calls = sink->of<RunEvent::ToolCall>();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tool, "file.create");
  EXPECT_EQ(calls[0].status, ToolCallState::Running);
  EXPECT_EQ(calls[1].status, ToolCallState::Complete);
  EXPECT_EQ(calls[1].id, calls[0].id);
  EXPECT_EQ(calls[0].input, R"({"content":"print(1)\n","path":"app/main.py"})");

  EXPECT_TRUE(run("file.create", create("app/main.py", "print(1)\n")).is_continue());
  EXPECT_EQ(executed, 1) << "identical content does not run the tool";
  EXPECT_EQ(sink->of<RunEvent::ToolCall>().size(), 2u);
  EXPECT_EQ(sink->of<RunEvent::Status>().back(),
            (RunEvent::Status{"skip", "'app/main.py' already up to date — skipped (identical content)."}));
  EXPECT_EQ(state.tool_results.back(), "TOOL file.create RESULT:\napp/main.py already up to date; skipped.");
  EXPECT_EQ(state.stats.tool_calls, 1u);

  EXPECT_TRUE(run("file.create", create("app/main.py", "print(2)\n")).is_continue());
  EXPECT_EQ(executed, 2) << "different content runs";
  EXPECT_EQ(sink->of<RunEvent::ToolCall>().back().tool, "file.update");
}

TEST_F(ToolActionTest, TheFileThatStillFailsIsEscalatedInstead) {
  run("file.create", create("app/main.py", "print(1\n"));
  state.last_failed_path = "app/main.py";
  state.verify_report = std::make_shared<const VerifyReport>(
      VerifyReport{{FileCheck{CheckStatus{CheckStatus::Failed{"SyntaxError"}}, "app/main.py", "Python"}}, {}, {}, false});
  client->on_complete = [](const testing::ScriptedCall&) { return Result<std::string>("print(1)\n"); };
  context.governor = resources::new_resource_governor(resources::ResourceBudget{});
  run("file.create", create("app/main.py", "print(1\n"));
  EXPECT_EQ(executed, 1);
  EXPECT_EQ(sink->of<RunEvent::Status>().back().label, "verify_stuck");
  EXPECT_TRUE(nudges().back().starts_with("[verify-escalation] Your last rewrite of `app/main.py` was IDENTICAL"))
      << nudges().back();
}

TEST_F(ToolActionTest, SuccessWithoutTheFileIsAFailure) {
  answer = [](std::string_view, const json::Value&) { return ToolOutcome{"ok", true}; };
  run("write_file", create("gone.py", "x = 1\n"));
  const auto calls = sink->of<RunEvent::ToolCall>();
  EXPECT_EQ(calls.back().status, ToolCallState::Failed);
  EXPECT_EQ(state.stats.tool_failures, 1u);
  EXPECT_TRUE(state.written_paths.empty());
  EXPECT_EQ(state.tool_results.back(), "TOOL write_file RESULT:\nok\n[verify] the tool reported success but 'gone.py' "
                                       "does NOT exist under " +
                                           workspace.path().string() + " — treat this call as FAILED");
}

TEST_F(ToolActionTest, ADenialStopsTheProgressNotes) {
  context.build_mode = true;
  run("file.create", create("app/a.py", "a = 1\n"));
  ASSERT_EQ(nudges().size(), 1u);
  EXPECT_EQ(nudges()[0],
            "[progress] Files created so far this turn: app/a.py. Keep building the SAME project inside the SAME "
            "directory 'app/': invoke file.create for the NEXT file it still needs (the entrypoint/main module, each "
            "remaining module, route, model, and the tests). Do NOT re-create a file that already exists, do NOT "
            "start a new top-level directory, and do NOT reply final until every file the goal needs is on disk.");
  answer = [](std::string_view, const json::Value&) { return ToolOutcome{"denied: floor:authz — not trusted", false}; };
  run("shell", json::Value{{"cmd", "rm -rf /"}});
  EXPECT_TRUE(state.denied);
  answer = [this](std::string_view tool, const json::Value& params) {
    std::ofstream(workspace.path() / params.at("path").get<std::string>()) << "b";
    (void)tool;
    return ToolOutcome{"wrote", true};
  };
  run("file.create", create("app/b.py", "b = 1\n"));
  EXPECT_EQ(nudges().size(), 1u) << "no progress note after a denial";
}

TEST_F(ToolActionTest, SizeNoteByModelBand) {
  std::string ninety;
  for (int i = 0; i < 90; ++i) ninety += "x = " + std::to_string(i) + "\n";
  run("file.create", create("big.py", ninety));
  ASSERT_EQ(nudges().size(), 1u);
  EXPECT_TRUE(nudges()[0].starts_with("[size] That file is 90 lines — over the 80-line budget for this model."));

  client->external_cli = true;
  run("file.create", create("big2.py", ninety));
  EXPECT_EQ(nudges().size(), 1u) << "an external command-line model gets no size note";
}

TEST_F(ToolActionTest, LargeImagesAreNotShown) {
  const auto image = workspace.path() / "out.png";
  std::ofstream(image, std::ios::binary) << std::string(7 * 1024 * 1024, 'x');
  std::ofstream(workspace.path() / "small.jpg", std::ios::binary) << "jpg";
  answer = [](std::string_view, const json::Value& params) {
    return ToolOutcome{json::to_compact(json::Value{{"path", params.at("name")}}), true};
  };
  run("media.image.generate", json::Value{{"name", "out.png"}});
  run("media.image.generate", json::Value{{"name", "small.jpg"}});
  std::vector<RunEvent::Status> images;
  for (const auto& status : sink->of<RunEvent::Status>()) {
    if (status.label == "image") images.push_back(status);
  }
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].text, "data:image/jpeg;base64,anBn");
}

TEST_F(ToolActionTest, LoopGuardWarnsThenStops) {
  answer = [](std::string_view, const json::Value&) { return ToolOutcome{"listing", true}; };
  const json::Value args{{"path", "."}};
  run("file.list", args);
  run("file.list", args);
  EXPECT_TRUE(run("file.list", args).is_continue());
  EXPECT_EQ(executed, 3) << "Warn runs the call";
  EXPECT_EQ(nudges().back(), "[loop guard] You've now issued that exact call several times. Take a DIFFERENT "
                             "approach — a different tool or arguments — or conclude; do not repeat it.");
  const StepOutcome stopped = run("file.list", args);
  EXPECT_EQ(executed, 3);
  EXPECT_EQ(stopped,
            StepOutcome::terminal({TerminalReason::StuckState{StuckKind::IdenticalCalls, "file.list", 4}}));
  EXPECT_EQ(sink->of<RunEvent::Status>().back(),
            (RunEvent::Status{"loop_guard", "loop guard: 'file.list' was proposed 4× with identical arguments — "
                                            "stopping to avoid a loop."}));
}

TEST_F(ToolActionTest, PostToolHooksSeeTheResult) {
  const auto seen = workspace.path() / "hook.json";
  context.hooks = std::make_shared<const HookSet>(
      HookSet{Hook{"PostToolUse", "cat > '" + seen.string() + "'", std::string("file.")}});
  answer = [](std::string_view, const json::Value&) { return ToolOutcome{"done", true}; };
  run("file.list", json::Value{{"path", "."}});
  std::ifstream in(seen);
  std::string payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(payload, R"({"ok":true,"result":"done","tool":"file.list"})");
}

}  // namespace
}  // namespace corvane::agent
