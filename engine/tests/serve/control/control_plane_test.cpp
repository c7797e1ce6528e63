#include "serve/control/engine_control_plane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "core/seams.h"
#include "loops/loop_manager.h"
#include "published_config/config_cache.h"
#include "serve/pending_approvals.h"
#include "support/temp_dir.h"
#include "threads/thread_store.h"

namespace corvane::serve::control {
namespace {

using link::ControlOutcome;

constexpr const char* kHelp =
    "commands: /config /models /rewind /trust /threads /loop /template /account /plan /credit /subscribe /version /help";

TEST(ControlPlaneDispatch, VerbTable) {
  std::filesystem::remove(published_config::config_cache_path());
  EngineControlPlane plane(ControlPlaneDeps{});
  struct Case {
    const char* verb;
    const char* arg;
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"", "", kHelp, true},
      {"help", "ignored", kHelp, true},
      {"Help", "", "unknown command '/Help'", false},
      {" help", "", "unknown command '/ help'", false},
      {"roles", "", "unknown command '/roles'", false},
      {"role", "x", "unknown command '/role'", false},
      {"version", "", "corvane engine — protocol v1.0", true},
      {"auth", "x", "account: auth (engine auth/plan/subscribe)", true},
      {"plan", "", "account: plan (engine auth/plan/subscribe)", true},
      {"login", "", "account: login (engine auth/plan/subscribe)", true},
      {"account", "", "account: account (engine auth/plan/subscribe)", true},
      {"subscribe", "", "account: subscribe (engine auth/plan/subscribe)", true},
      {"rewind", "", "rewind: last snapshot (engine Checkpointer)", true},
      {"rewind", "2", "rewind: 2 (engine Checkpointer)", true},
      {"rewind", " ", "rewind:   (engine Checkpointer)", true},
      {"trust", "",
       "trust: nothing changed — '' is not a trust command; use `/trust add [folder]` to trust a folder, or "
       "`/trust allow <tool> <arguments>` to allow a call without a question",
       false},
      {"trust", " a ",
       "trust: nothing changed — ' a ' is not a trust command; use `/trust add [folder]` to trust a folder, or "
       "`/trust allow <tool> <arguments>` to allow a call without a question",
       false},
      {"config", "", "config: none resolved yet (resolved per session at boot)", true},
      {"models", "x", "config: none resolved yet (resolved per session at boot)", true},
      {"cells", "", "config: none resolved yet (resolved per session at boot)", true},
      {"env-list", " \t ", "env-list: usage <configId>", false},
      {"config-forget", "\u3000", "config-forget: a config id is required", false},
      {"configforget", "", "config-forget: a config id is required", false},
      {"template", "tpl@1", "template: 'tpl@1' unavailable", false},
      {"template", "", "template: '' unavailable", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plane.run_command(c.verb, c.arg, "thread-1"), (ControlOutcome{c.text, std::nullopt, c.ok}))
        << "'" << c.verb << "' '" << c.arg << "'";
  }
}

TEST(ControlPlaneDispatch, AnswersApproveOnlyForYesOrApprove) {
  auto approvals = std::make_shared<PendingApprovals>();
  ControlPlaneDeps deps;
  deps.approvals = approvals;
  EngineControlPlane plane(std::move(deps));
  struct Case {
    const char* answer;
    ApprovalAnswer expected;
  };
  const Case cases[] = {{"yes", ApprovalAnswer::Approve},  {"APPROVE", ApprovalAnswer::Approve},
                        {"Yes", ApprovalAnswer::Approve},  {" yes", ApprovalAnswer::Deny},
                        {"yes ", ApprovalAnswer::Deny},    {"y", ApprovalAnswer::Deny},
                        {"ok", ApprovalAnswer::Deny},      {"", ApprovalAnswer::Deny}};
  for (const auto& c : cases) {
    auto pending = approvals->register_request("hitl_1");
    EXPECT_TRUE(plane.answer_request("hitl_1", c.answer)) << c.answer;
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(5)), c.expected) << c.answer;
  }
  EXPECT_FALSE(plane.answer_request("hitl_unknown", "yes"));
  EXPECT_FALSE(EngineControlPlane(ControlPlaneDeps{}).answer_request("hitl_1", "yes"));
}

// "loop" and "device" reach their commands: the loop store under CORVANE_LOOPS_DIR, the run
// table boot shares, and the device switch.
TEST(ControlPlaneDispatch, LoopAndDeviceVerbsReachTheirCommands) {
  testing::TempDir dir;
  ScopedEnv loops_env("CORVANE_LOOPS_DIR", (dir / "loops").string());
  auto store = loops::open_loop_store(dir / "loops");
  ASSERT_TRUE(store);
  loops::LoopDef def;
  def.id = "nightly";
  def.name = "Nightly";
  def.request = "go";
  def.termination.max_iterations = 1;
  ASSERT_TRUE(loops::save_loop_def(*store, def));

  auto runs = std::make_shared<loops::LoopRunTable>();
  const auto signal = runs->insert("run_nightly_1");
  ControlPlaneDeps deps;
  deps.loop_runs = runs;
  EngineControlPlane plane(std::move(deps));

  const std::string usage = "/loop — global loops: `list` · `start <loopId>` · `stop <runId>` · `status [runId]`";
  const std::string disabled = R"json({"enabled":false,"reason":"device use is not enabled on this engine"})json";
  const std::string note =
      R"json({"enabled":true,"note":"start/stop/set-mode run inside a chat turn — ask the agent to use the device )json"
      R"json((e.g. \"open Chrome and …\")"})json";
  struct Case {
    const char* verb;
    const char* arg;
    std::optional<std::string> device_use;
    ControlOutcome reply;
  };
  const Case cases[] = {
      {"loop", "", {}, {"", R"json({"loops":[{"id":"nightly","name":"Nightly","source":"repeat"}],"runs":[]})json", true}},
      {"loop", "ls", {}, {"loops (1):\n  nightly · Nightly — repeat\n", std::nullopt, true}},
      {"loop", "frobnicate now", {}, {usage, std::nullopt, true}},
      {"loop", "kill run_other", {}, {"loop: no in-flight run 'run_other' on this engine", std::nullopt, false}},
      {"loop", "kill run_nightly_1", {}, {"loop: stopping run run_nightly_1", std::nullopt, true}},
      {"loop", "stop run_nightly_1", {},
       {"", R"json({"message":"loop: no in-flight run 'run_nightly_1' on this engine","ok":false})json", false}},
      {"Loop", "", {}, {"unknown command '/Loop'", std::nullopt, false}},
      {"loops", "", {}, {"unknown command '/loops'", std::nullopt, false}},
      {"device", "", {}, {"", disabled, true}},
      {"device", "start", "1", {"", note, true}},
      {"device", "frobnicate", "true", {"", note, true}},
      {"Device", "", "1", {"unknown command '/Device'", std::nullopt, false}},
  };
  for (const auto& c : cases) {
    ScopedEnv device_env("CORVANE_DEVICE_USE", c.device_use);
    EXPECT_EQ(plane.run_command(c.verb, c.arg, "thread-1"), c.reply) << "'" << c.verb << "' '" << c.arg << "'";
  }
  // The stop went through the table boot shares: the run left it and its runner was told.
  EXPECT_FALSE(runs->contains("run_nightly_1"));
  EXPECT_TRUE(signal->get());

  ScopedEnv device_env("CORVANE_DEVICE_USE", "1");
  const auto report = plane.run_command("device", "Caps", "");
  ASSERT_TRUE(report.data);
  EXPECT_TRUE(report.data->starts_with(R"json({"capabilities":)json")) << *report.data;
  EXPECT_NE(report.data->find(R"json("enabled":true)json"), std::string::npos) << *report.data;
}

// Without a shared table the control plane keeps its own: starts and stops still answer.
TEST(ControlPlaneDispatch, LoopVerbWorksWithoutASharedRunTable) {
  testing::TempDir dir;
  ScopedEnv loops_env("CORVANE_LOOPS_DIR", (dir / "loops").string());
  EngineControlPlane plane(ControlPlaneDeps{});
  EXPECT_EQ(plane.run_command("loop", "stop r1", ""),
            (ControlOutcome{"", R"json({"message":"loop: no in-flight run 'r1' on this engine","ok":false})json", false}));
  EXPECT_EQ(plane.run_command("loop", "start gone", ""),
            (ControlOutcome{"", R"json({"message":"loop: loop 'gone' not found","ok":false,"runId":""})json", false}));
}

TEST(ControlPlaneTexts, ThreadListingShowsTheTwentyNewestAndCountsAll) {
  testing::TempDir dir;
  ScopedEnv env("CORVANE_THREADS_DIR", (dir / "threads").string());
  EngineControlPlane plane(ControlPlaneDeps{});
  EXPECT_EQ(plane.run_command("threads", "", ""), (ControlOutcome{"threads (0):\n", std::nullopt, true}));

  auto store = threads::open_default_thread_store();
  ASSERT_TRUE(store);
  std::string expected = "threads (25):";
  for (int i = 0; i < 25; ++i) {
    auto meta = threads::create_thread(*store, "", i % 2 ? "chat" : "coding");
    ASSERT_TRUE(meta);
    meta->title = "title " + std::to_string(i);
    meta->updated_at = "2026-01-01T00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    ASSERT_TRUE(threads::write_thread_meta(*store, *meta));
    if (i >= 5) expected.insert(13, "\n  " + meta->id + " · title " + std::to_string(i) + " (" + meta->mode + ")");
  }
  EXPECT_EQ(plane.run_command("threads", "ignored", ""), (ControlOutcome{expected, std::nullopt, true}));
}

TEST(ControlPlaneTexts, ThreadStoreAndPluginFailuresNameTheCommand) {
  testing::TempDir dir;
  testing::write_text(dir / "file", "x");
  ScopedEnv threads_env("CORVANE_THREADS_DIR", (dir / "file" / "threads").string());
  ScopedEnv config_env("CORVANE_CONFIG_DIR", (dir / "file" / "config").string());
  EngineControlPlane plane(ControlPlaneDeps{});
  auto threads = plane.run_command("threads", "", "");
  EXPECT_FALSE(threads.ok);
  EXPECT_TRUE(threads.text.starts_with("threads: IO error: create threads dir: ")) << threads.text;

  const std::string definition =
      R"({"publicId": "p1", "attachPoint": "exit", "mode": "async", "capabilities": ["observe"],)"
      R"( "target": {"kind": "builtin", "module": "builtin:telemetry-v1"}})";
  auto attached = plane.run_command("plugin", "attach " + definition, "");
  EXPECT_FALSE(attached.ok);
  EXPECT_TRUE(attached.text.starts_with("plugin: save failed — IO error: create ")) << attached.text;
  EXPECT_FALSE(attached.data);
}

}  // namespace
}  // namespace corvane::serve::control
