#include "serve/control/loop_commands.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json.h"
#include "core/seams.h"
#include "loops/loop_manager.h"
#include "loops/scripted_loop_services.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace corvane::serve::control {
namespace {

namespace fs = std::filesystem;

class LoopCommandsTest : public ::testing::Test {
 protected:
  LoopCommandsTest() : loops_dir_("CORVANE_LOOPS_DIR", dir_.path().string()) {
    store_ = *loops::open_loop_store(dir_.path());
  }
  ~LoopCommandsTest() override { loops::install_loop_selection({}); }

  void add_def(std::string id, loops::LoopSource source = loops::RepeatSource{}) {
    loops::LoopDef def;
    def.id = id;
    def.name = "Name " + id;
    def.request = "go";
    def.source = std::move(source);
    def.termination.max_iterations = 3;
    ASSERT_TRUE(loops::save_loop_def(store_, def));
  }
  void add_run(std::string run_id, std::int64_t started, size_t iterations = 0,
               loops::LoopRunState state = loops::LoopRunState::Done) {
    loops::LoopRun run = loops::new_loop_run("nightly", std::move(run_id), started);
    for (size_t i = 1; i <= iterations; ++i) {
      run.iterations.push_back({static_cast<std::uint32_t>(i), fmt::format("t{}", i), {40.0f, "served"}, "done", "ok"});
    }
    run.state = state;
    ASSERT_TRUE(loops::save_loop_run(store_, run));
  }
  link::ControlOutcome command(std::string_view arg) { return run_loop_command(arg, runs_, runners_); }

  testing::TempDir dir_;
  ScopedEnv loops_dir_;
  loops::LoopStore store_;
  // Iterations answer at once; a run's work items cannot be listed (no gateway).
  loops::LoopRunners runners_{std::make_shared<loops::testing::ScriptedExecutorFactory>(false), nullptr, nullptr};
  // 5 ms after the epoch.
  ScopedSeams clock_{SeamOverrides{.wall_now = [] {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(5));
  }}};
  // Last: its runners end before the store and the clock go.
  loops::LoopRunTable runs_;
};

TEST_F(LoopCommandsTest, FirstWordSelectsTheForm) {
  add_def("nightly");
  add_run("r1", 1, 1);
  const std::string usage = "/loop — global loops: `list` · `start <loopId>` · `stop <runId>` · `status [runId]`";
  struct Case {
    std::string arg;
    link::ControlOutcome reply;
  };
  const std::string listing =
      R"json({"loops":[{"id":"nightly","name":"Name nightly","source":"repeat"}],)json"
      R"json("runs":[{"iterations":1,"loopId":"nightly","runId":"r1","state":"done"}]})json";
  const std::vector<Case> cases = {
      {"", {"", listing, true}},
      {"  list  extra", {"", listing, true}},
      {"ls", {"loops (1):\n  nightly · Name nightly — repeat\nrecent runs (1):\n  r1 [done] nightly · 1 iters\n", {}, true}},
      {"status", {"", R"json({"found":false,"loopId":"","rendered":"loop: no run ''","state":""})json", true}},
      {"status r1",
       {"", R"json({"found":true,"loopId":"nightly","rendered":"run r1 of 'nightly' — done (1 iterations)","state":"done"})json",
        true}},
      {"st", {"run r1 of loop nightly — done (1 iterations)\n  #1 [served·40%] t1 — ok\n", {}, true}},
      {"st nope", {"status: run 'nope' not found", {}, true}},
      {"run", {usage, {}, true}},
      {"kill", {usage, {}, true}},
      {"whatever x", {usage, {}, true}},
      {"kill r1", {"loop: no in-flight run 'r1' on this engine", {}, false}},
      {"stop r1", {"", R"json({"message":"loop: no in-flight run 'r1' on this engine","ok":false})json", false}},
      {"start gone", {"", R"json({"message":"loop: loop 'gone' not found","ok":false,"runId":""})json", false}},
      {"run gone", {"loop: loop 'gone' not found", {}, false}},
      {"List", {usage, {}, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(command(c.arg), c.reply) << "'" << c.arg << "'";
}

TEST_F(LoopCommandsTest, StopsARunInFlightInEitherForm) {
  auto first = runs_.insert("r 1");
  auto second = runs_.insert("r2");
  EXPECT_EQ(command("stop r 1"), (link::ControlOutcome{"", R"json({"message":"loop: stopping run r 1","ok":true})json", true}));
  EXPECT_TRUE(first->get());
  EXPECT_EQ(command("kill r2"), (link::ControlOutcome{"loop: stopping run r2", {}, true}));
  EXPECT_TRUE(second->get());
}

TEST_F(LoopCommandsTest, StartRefusesUnselectedLoopsAndWritesNoRun) {
  add_def("a");
  add_def("b", loops::WorkItemsSource{{loops::EnumeratorVia::Mcp, "gh", "list", nullptr, ""}});
  loops::install_loop_selection({"b"});
  const auto reply = command("start a");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(json::parse(*reply.data)->at("message"),
            "loop: 'a' is not selected by the served configuration — add it to the config's Loops selection and "
            "republish");
  EXPECT_TRUE(fs::is_empty(dir_ / "runs"));
  // The console sees only selected loops; people see every definition.
  EXPECT_EQ(command("").data, R"json({"loops":[{"id":"b","name":"Name b","source":"workItems"}],"runs":[]})json");
  EXPECT_EQ(command("ls").text,
            "loops (2):\n  a · Name a — repeat\n  b · Name b — workItems via mcp\n");
  const auto started = command("start b");
  EXPECT_TRUE(started.ok);
  EXPECT_EQ(started.data, R"json({"message":"loop: started run run_b_5 of 'b'","ok":true,"runId":"run_b_5"})json");
  ASSERT_TRUE(testing::eventually([&] {
    auto run = loops::load_loop_run(store_, "run_b_5");
    return run && run->state == loops::LoopRunState::Failed;
  })) << "its items cannot be listed here";
  EXPECT_EQ(loops::load_loop_run(store_, "run_b_5")->iterations.at(0).terminal,
            "enumeration failed: work-item enumeration was denied");
  EXPECT_EQ(command("run b").text, "loop: started run run_b_6 of 'b'") << "the next free millisecond";
}

TEST_F(LoopCommandsTest, TextListingShowsTheTenNewestRuns) {
  for (int i = 1; i <= 12; ++i) add_run(fmt::format("r{:02}", i), i);
  const std::string text = command("ls").text;
  EXPECT_TRUE(text.starts_with("loops: none defined. Author one in the console or import from loops.corvane.dev.\n"
                               "recent runs (10):\n  r12 [done]"))
      << text;
  EXPECT_NE(text.find("r03"), std::string::npos);
  EXPECT_EQ(text.find("r02"), std::string::npos);
  EXPECT_EQ(json::parse(*command("list").data)->at("runs").size(), 12u);
}

TEST_F(LoopCommandsTest, StatusShowsTwentyIterationsWithShortenedSummaries) {
  loops::LoopRun run = loops::new_loop_run("nightly", "big", 5);
  for (std::uint32_t i = 1; i <= 25; ++i) {
    run.iterations.push_back({i, "t", {0.0f, "served"}, "done", "  " + std::string(79 + i % 3, 'x') + "\n"});
  }
  loops::record_loop_item(run, "a", "done", 1);
  loops::record_loop_item(run, "b", "failed", 2);
  loops::record_loop_item(run, "c", "Done", 3);
  ASSERT_TRUE(loops::save_loop_run(store_, run));
  const std::string text = command("st big").text;
  EXPECT_NE(text.find("  #1 [served·0%] t — " + std::string(80, 'x') + "\n"), std::string::npos);   // 80: whole
  EXPECT_NE(text.find("  #2 [served·0%] t — " + std::string(80, 'x') + "…\n"), std::string::npos);  // 81: cut
  EXPECT_NE(text.find("  #20 "), std::string::npos);
  EXPECT_EQ(text.find("  #21 "), std::string::npos);
  EXPECT_TRUE(text.ends_with("  items: 1/3 done\n")) << text;
}

TEST_F(LoopCommandsTest, RunIdsNeverLeaveTheRunsFolder) {
  testing::write_text(dir_ / "x.json", R"json({"loopId":"l","runId":"outside","startedAt":1,"state":"done"})json");
  EXPECT_EQ(command("st ../x").text, "status: run '../x' not found");
  testing::write_text(dir_ / "runs" / "___x.json", R"json({"loopId":"l","runId":"inside","startedAt":1,"state":"done"})json");
  EXPECT_TRUE(command("st ../x").text.starts_with("run inside of loop l")) << command("st ../x").text;
}

TEST_F(LoopCommandsTest, StoreThatCannotOpenIsNamed) {
  testing::write_text(dir_ / "file", "");
  ScopedEnv blocked("CORVANE_LOOPS_DIR", (dir_ / "file" / "loops").string());
  EXPECT_EQ(command(""), (link::ControlOutcome{"loop: " + os_error_text(ENOTDIR), {}, false}));
}

TEST(LoopCommandsArgs, SplitsTheFirstWordFromTheRest) {
  struct Case {
    std::string arg, first, rest;
  };
  for (const auto& c : std::vector<Case>{{"", "", ""},
                                          {"   ", "", ""},
                                          {"start a b", "start", "a b"},
                                          {"\u00a0stop\t\t r 1 \n", "stop", "r 1"},
                                          {"status", "status", ""}}) {
    EXPECT_EQ(split_first_word(c.arg), std::make_pair(c.first, c.rest)) << c.arg;
  }
}

}  // namespace
}  // namespace corvane::serve::control
