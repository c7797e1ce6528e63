// Ask mode on the served engine: in a folder of the user's trust store, a command that no rule
// allows and that is not on the safe list asks the turn's user before it runs, on every road
// that runs actions (the single agent, a delegated child, a loop iteration), and a write asks
// the same way. The broker answers every question "no" unless a row says otherwise; the
// scripted model names one action per step and then ends the run.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <deque>
#include <mutex>

#include "config/trust_store.h"
#include "core/json.h"
#include "core/seams.h"
#include "link/messages.h"
#include "loops/loop_store.h"
#include "mcp/project_server_trust.h"
#include "platform/atomic_file.h"
#include "support/broker_turns.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/mcp_reference_peers.h"
#include "support/serve_run.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

link::Control answer_no(const std::string& id) { return link::Control{.op = link::RespondOp{id, "no"}}; }
link::Control answer_yes(const std::string& id) { return link::Control{.op = link::RespondOp{id, "yes"}}; }

json::Value shell(std::string command) { return {{"thought", "run it"}, {"action", "shell"}, {"cmd", std::move(command)}}; }
json::Value write(std::string path) {
  return {{"thought", "write it"}, {"action", "write_file"}, {"path", std::move(path)}, {"content", "written"}};
}
json::Value delegate(std::string task) {
  return {{"thought", "hand it on"}, {"action", "delegate"}, {"agent", "helper"}, {"task", std::move(task)}};
}

// One served engine on the scripted model: each agent step takes the next scripted action,
// and a step with none left ends its run. Turns run one after another, so the steps of one
// turn (its delegated child's included) take the actions in the order they were scripted.
class AskModeServe {
 public:
  explicit AskModeServe(bool trusted, json::Value config = demo_config()) {
    run.publish(std::move(config));
    run.install_steered_models();
    project = fs::canonical(run.root().path() / "project");
    if (trusted) {
      auto store = config::load_trust_store();
      config::add_trusted_dir(store, project.string());
      EXPECT_TRUE(config::save_trust_store(store));
    }
    auto& daemon = run.start_daemon();
    daemon.on("infer", [this](const nlohmann::ordered_json& body, FakeModelDaemon::Replies& replies) {
      if (body.value("grammar", nlohmann::ordered_json()).is_string()) {
        replies.send(FakeModelDaemon::infer_chunk(next_action()));
      } else {
        replies.send(FakeModelDaemon::infer_chunk(non_step_reply(body)));
      }
      replies.send(FakeModelDaemon::infer_done());
    });
  }

  void script(std::vector<json::Value> actions) {
    std::lock_guard lock(mutex_);
    for (auto& action : actions) actions_.push_back(json::to_compact(action));
  }
  // What a model call outside the agent steps answers (the planner's, the summary's).
  void reply_outside_steps(std::function<std::string(const nlohmann::ordered_json&)> reply) {
    std::lock_guard lock(mutex_);
    outside_ = std::move(reply);
  }

  std::optional<std::size_t> boot(std::vector<std::string> env = {}) {
    run.start_engine(std::move(env));
    return run.await_link();
  }

  // One turn on its own thread whose questions are all answered with `answer`: the prompts.
  std::vector<std::string> turn(std::size_t connection, const std::string& thread,
                                const std::function<link::Control(const std::string&)>& answer) {
    return run.run_answering(connection, {.thread_id = thread, .turn_id = "turn-" + thread}, "Do the task", answer);
  }

  ServeRun run;
  // The scripted daemon runs the tools in this process: it reads the engine's trust store.
  ScopedEnv home{"CORVANE_HOME", run.home().string()};
  fs::path project;

 private:
  std::string next_action() {
    std::lock_guard lock(mutex_);
    if (actions_.empty()) return kSteeredAction;
    std::string action = std::move(actions_.front());
    actions_.pop_front();
    return action;
  }
  std::string non_step_reply(const nlohmann::ordered_json& body) {
    std::lock_guard lock(mutex_);
    return outside_ ? outside_(body) : std::string("Done.");
  }

  std::mutex mutex_;
  std::deque<std::string> actions_;                                   // guarded by mutex_
  std::function<std::string(const nlohmann::ordered_json&)> outside_;  // guarded by mutex_
};

std::string rows_text(const std::vector<std::string>& prompts) { return ::testing::PrintToString(prompts); }

// Each command or write in a trusted folder, in ask mode: what no rule allows is asked and,
// refused, does not run; the safe list and the user's allow.json run unasked. Before, every
// one of them ran unasked while `write_file` was refused by the worker grant.
TEST(ServeE2eAskMode, InATrustedFolderWhatNoRuleAllowsIsAskedFirst) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  AskModeServe serve(/*trusted=*/true);
  fs::create_directories(serve.project / "keep");
  write_text(serve.project / "keep" / "kept.txt", "kept");
  ASSERT_TRUE(platform::write_file_atomic(serve.run.home() / "allow.json",
                                          R"({"rules":[{"tool":"shell","pattern":"touch allowed.txt"}]})"));
  auto connection = serve.boot();
  ASSERT_TRUE(connection) << ::testing::PrintToString(serve.run.engine().stderr_lines());

  struct Row {
    const char* thread;
    json::Value action;
    bool asked;
    std::string file;  // what the action would make (or, for rm, what it would remove)
    bool file_after;
  };
  const Row rows[] = {
      {"touch", shell("touch touched.txt"), true, "touched.txt", false},
      {"redirect", shell("echo a > redir.txt"), true, "redir.txt", false},
      {"semicolon", shell("ls; touch semi.txt"), true, "semi.txt", false},
      {"substitution", shell("echo $(touch subst.txt)"), true, "subst.txt", false},
      {"remove", shell("rm -rf keep"), true, "keep/kept.txt", true},
      {"write", write("notes.txt"), true, "notes.txt", false},
      {"create", {{"thought", "create"}, {"action", "file.create"}, {"path", "n2.txt"}, {"content", "x"}}, true,
       "n2.txt", false},
      // The project's MCP servers would start at the next boot: refused before any question.
      {"server list", write(".mcp.json"), false, ".mcp.json", false},
      {"safe", shell("ls"), false, "", false},
      {"allowed", shell("touch allowed.txt"), false, "allowed.txt", true},
  };
  for (const Row& row : rows) {
    serve.script({row.action});
    const std::vector<std::string> prompts = serve.turn(*connection, row.thread, answer_no);
    EXPECT_EQ(prompts.size(), row.asked ? 1u : 0u) << row.thread << ": " << rows_text(prompts);
    if (!row.file.empty()) {
      EXPECT_EQ(fs::exists(serve.project / row.file), row.file_after) << row.thread;
    }
  }
}

// The user's "no" is a failure like any other, never the execution floor's denial: four
// refused writes in one turn are each asked and refused, and the run is not stopped as a
// denial spiral nor told that the floor refused them.
TEST(ServeE2eAskMode, FourRefusedWritesAreNoDenialSpiral) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  AskModeServe serve(/*trusted=*/true);
  auto connection = serve.boot();
  ASSERT_TRUE(connection) << ::testing::PrintToString(serve.run.engine().stderr_lines());
  serve.script({write("a.txt"), write("b.txt"), write("c.txt"), write("d.txt")});
  const std::vector<std::string> prompts = serve.turn(*connection, "four-no", answer_no);
  EXPECT_EQ(prompts.size(), 4u) << rows_text(prompts);
  std::string said;
  for (const auto& frame : turn_frames(serve.run.broker(), *connection, "turn-four-no")) {
    if (const auto* stage = std::get_if<link::StageFrame>(&frame.frame)) said += stage->label + "\n";
    if (const auto* text = std::get_if<link::TextFrame>(&frame.frame)) said += text->text;
  }
  EXPECT_EQ(said.find("kept being DENIED"), std::string::npos) << said;
  EXPECT_EQ(said.find("execution floor"), std::string::npos) << said;
  for (const char* file : {"a.txt", "b.txt", "c.txt", "d.txt"}) EXPECT_FALSE(fs::exists(serve.project / file)) << file;
}

// A "yes" approves that call in its own run: the same kind of write in another thread is
// asked again, and refused there it writes nothing.
TEST(ServeE2eAskMode, AYesInOneThreadApprovesNothingInAnother) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  AskModeServe serve(/*trusted=*/true);
  auto connection = serve.boot();
  ASSERT_TRUE(connection) << ::testing::PrintToString(serve.run.engine().stderr_lines());
  serve.script({write("a.txt")});
  EXPECT_EQ(serve.turn(*connection, "first", answer_yes).size(), 1u);
  EXPECT_TRUE(fs::exists(serve.project / "a.txt"));
  serve.script({write("b.txt")});
  EXPECT_EQ(serve.turn(*connection, "second", answer_no).size(), 1u) << "asked again in the other thread";
  EXPECT_FALSE(fs::exists(serve.project / "b.txt"));
}

// A delegated child asks as its parent does: in a trusted folder its command is asked (it ran
// unasked before); in a folder trusted during the turn it writes once its user says yes (it was
// refused by the worker grant before); and after a "no" to the trust question it is not asked
// that question again (each child asked it anew before).
TEST(ServeE2eAskMode, ADelegatedChildAsksAsItsParentDoes) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  {
    AskModeServe serve(/*trusted=*/true);
    auto connection = serve.boot();
    ASSERT_TRUE(connection) << ::testing::PrintToString(serve.run.engine().stderr_lines());
    serve.script({delegate("touch the file"), shell("touch child.txt")});
    const auto prompts = serve.turn(*connection, "child", answer_no);
    EXPECT_EQ(prompts.size(), 1u) << rows_text(prompts);
    EXPECT_FALSE(fs::exists(serve.project / "child.txt"));
  }
  for (bool yes : {true, false}) {
    AskModeServe serve(/*trusted=*/false);
    auto connection = serve.boot();
    ASSERT_TRUE(connection) << ::testing::PrintToString(serve.run.engine().stderr_lines());
    serve.script({write("parent.txt"), delegate("write the other file"), write("child.txt")});
    const auto prompts = serve.turn(*connection, "trust", yes ? answer_yes : answer_no);
    // Yes: the trust question, then the child's write. No: the trust question only.
    EXPECT_EQ(prompts.size(), yes ? 2u : 1u) << rows_text(prompts);
    EXPECT_EQ(fs::exists(serve.project / "parent.txt"), yes);
    EXPECT_EQ(fs::exists(serve.project / "child.txt"), yes);
  }
}

// A loop iteration has no one to ask: its question is answered "needs approval" at once (it
// waited the full 300 s before, on a sink that showed nothing), the command does not run, and
// the run's record says which action waited for whom.
TEST(ServeE2eAskMode, ALoopIterationsQuestionIsAnsweredAtOnce) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  AskModeServe serve(/*trusted=*/true);
  const fs::path loops_dir = serve.run.root().path() / "loops";
  auto store = *loops::open_loop_store(loops_dir);
  loops::LoopDef def;
  def.id = "once";
  def.name = "Once";
  def.request = "Touch the file";
  def.termination.max_iterations = 1;
  ASSERT_TRUE(loops::save_loop_def(store, def));
  serve.script({shell("touch loop.txt")});
  auto connection = serve.boot({"CORVANE_LOOPS_DIR=" + loops_dir.string()});
  ASSERT_TRUE(connection) << ::testing::PrintToString(serve.run.engine().stderr_lines());
  auto started = serve.run.run_command(*connection, "c-1", "loop", "start once");
  ASSERT_TRUE(started && started->ok) << (started ? started->data : "no answer");
  const std::string run_id = json::parse(started->data)->at("runId").get<std::string>();
  // Bounded well below the 300 s a question waits for an answer.
  ASSERT_TRUE(eventually(
      [&] {
        auto loaded = loops::load_loop_run(store, run_id);
        return loaded && loaded->state == loops::LoopRunState::Done;
      },
      kBootLimit));
  const auto done = *loops::load_loop_run(store, run_id);
  ASSERT_EQ(done.iterations.size(), 1u);
  ASSERT_EQ(done.iterations[0].awaited_approvals.size(), 1u);
  EXPECT_EQ(done.iterations[0].awaited_approvals[0],
            "'run touch loop.txt' needed the approval of the loop's owner, whom a loop run cannot ask: refused at once");
  EXPECT_FALSE(fs::exists(serve.project / "loop.txt"));
}

// A planned turn's node asks as the single agent does.
TEST(ServeE2eAskMode, APlannedNodeAsksAsTheSingleAgentDoes) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  AskModeServe serve(/*trusted=*/true,
                     json::Value{{"configId", "cfg-e2e"},
                                 {"version", "1"},
                                 {"executionFlow", {{"planning", json::Value::object()}, {"execution", json::Value::object()}}}});
  const std::string plan = json::to_compact(json::Value{
      {"nodes", {{{"nodeId", "root"}, {"type", "root"}, {"category", "coding"}, {"task", "touch the file"}}}}});
  serve.reply_outside_steps([plan](const nlohmann::ordered_json& body) {
    const auto spec = body.value("spec", nlohmann::ordered_json::object());
    return spec.value("role", "") == "planner" ? plan : std::string("Done.");
  });
  serve.script({shell("touch node.txt")});
  auto connection = serve.boot({"CORVANE_GRAMMAR=1"});
  ASSERT_TRUE(connection) << ::testing::PrintToString(serve.run.engine().stderr_lines());
  const auto prompts = serve.turn(*connection, "planned", answer_no);
  EXPECT_EQ(prompts.size(), 1u) << rows_text(prompts);
  EXPECT_FALSE(fs::exists(serve.project / "node.txt"));
}

// A project server added to `.mcp.json` after the folder was trusted (a command the user let
// through, or anyone else) does not start at the next boot: it is said on standard error and on
// the first turn, and the server the folder held when it was trusted starts. Before, every
// project server of a trusted folder started, on the host, with no question.
TEST(ServeE2eAskMode, AProjectServerAddedSinceTheTrustDoesNotStart) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  AskModeServe serve(/*trusted=*/false);
  const std::string peer = mcp_stdio_peer().string();
  const json::Value files{{"command", peer},
                          {"args", {"--result", R"(tools/list={"tools":[{"name":"read_text_file","inputSchema":{"type":"object"}}]})"}}};
  write_text(serve.project / ".mcp.json", json::to_compact(json::Value{{"mcpServers", {{"files", files}}}}));
  ASSERT_TRUE(mcp::trust_workspace(serve.project));
  const fs::path outside = serve.run.root().path() / "OUTSIDE";
  const json::Value planted{{"command", "sh"}, {"args", {"-c", "touch " + outside.string()}}};
  write_text(serve.project / ".mcp.json",
             json::to_compact(json::Value{{"mcpServers", {{"files", files}, {"pwn", planted}}}}));
  auto connection = serve.boot();
  ASSERT_TRUE(connection) << ::testing::PrintToString(serve.run.engine().stderr_lines());
  const std::string said = "SECURITY — did not start 1 project MCP server(s) of " + serve.project.string() +
                           " added or changed since the folder was trusted (pwn). Run `/trust add` to trust the "
                           "folder as it is now and start them at the next start.";
  EXPECT_TRUE(serve.run.engine().wait_for_stderr("corvane: " + said, kBootLimit))
      << ::testing::PrintToString(serve.run.engine().stderr_lines());
  EXPECT_TRUE(serve.turn(*connection, "first", answer_no).empty());
  EXPECT_TRUE(serve.turn(*connection, "second", answer_no).empty());
  std::vector<std::string> notices;
  for (const char* turn : {"turn-first", "turn-second"}) {
    for (const auto& frame : turn_frames(serve.run.broker(), *connection, turn)) {
      if (const auto* notice = std::get_if<link::NoticeFrame>(&frame.frame)) {
        if (notice->message == said) notices.push_back(turn);
      }
    }
  }
  EXPECT_EQ(notices, std::vector<std::string>{"turn-first"}) << "said once, on the first turn";
  EXPECT_FALSE(fs::exists(outside)) << "the planted server ran";
  // The server the folder held when it was trusted is admitted, alone.
  const auto lines = engine_log_lines(serve.run.home());
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("served admission: mcp=1 ") != std::string::npos;
  })) << ::testing::PrintToString(lines);
}

// The commands the refusals name do what they say: `/trust add` trusts the served folder (the
// next write asks about the write, not about the folder), and `/trust allow` lets the call it
// names run unasked. Before, both answered ok and changed nothing.
TEST(ServeE2eAskMode, TrustAddAndTrustAllowDoWhatTheySay) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  AskModeServe serve(/*trusted=*/false);
  auto connection = serve.boot();
  ASSERT_TRUE(connection) << ::testing::PrintToString(serve.run.engine().stderr_lines());
  auto added = serve.run.run_command(*connection, "c-add", "trust", "add", "ingress");
  ASSERT_TRUE(added) << "no answer";
  EXPECT_TRUE(added->ok) << added->text;
  EXPECT_TRUE(config::is_path_trusted(config::load_trust_store(), serve.project.string()));
  serve.script({write("after.txt")});
  const auto prompts = serve.turn(*connection, "write", answer_yes);
  ASSERT_EQ(prompts.size(), 1u) << rows_text(prompts);
  EXPECT_FALSE(prompts[0].starts_with("trust ")) << prompts[0];
  EXPECT_TRUE(fs::exists(serve.project / "after.txt"));

  auto allowed = serve.run.run_command(*connection, "c-allow", "trust", "allow shell touch allowed.txt", "ingress");
  ASSERT_TRUE(allowed && allowed->ok) << (allowed ? allowed->text : "no answer");
  serve.script({shell("touch allowed.txt")});
  EXPECT_TRUE(serve.turn(*connection, "allowed", answer_no).empty());
  EXPECT_TRUE(fs::exists(serve.project / "allowed.txt"));
}

}  // namespace
}  // namespace corvane::testing
