/*
 * Pins where a named action goes (a live worker first, then the model daemon, or a refusal) and
 * which outcomes the ledger keeps for a retried iteration. Tests call execute_routed_action,
 * directly or inside an iteration id, against a fake daemon whose default tool echoes the name and
 * arguments it received, so the returned text shows what was sent. Counting exec requests or
 * worker runs then tells a replay from a second run. The worker catalogue, the execution policy
 * and the daemon handle are installed globally, so the fixture clears them after each test.
 */
#include "tools/action_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <semaphore>
#include <set>
#include <thread>

#include "config/trust_store.h"
#include "core/seams.h"
#include "daemon/daemon_handle.h"
#include "ledger/idempotency.h"
#include "runtime/task_context.h"
#include "runtime/turn_tokens.h"
#include "support/fake_model_daemon.h"
#include "support/sqlite_cli.h"
#include "support/temp_dir.h"
#include "tools/execution_policy.h"
#include "tools/live_workers.h"

namespace corvane::tools {
namespace {

using corvane::testing::FakeModelDaemon;
using corvane::testing::TempDir;

// A worker catalogue with scripted answers; records each run with the bindings it saw.
class ScriptedWorkers final : public LiveWorkerCatalogue {
 public:
  struct Run {
    std::string capability;
    std::string params;
    runtime::ComponentBindings bindings;
  };

  // std::less<> lets find take a string_view without building a std::string for each lookup.
  std::set<std::string, std::less<>> ids;
  // An empty optional means the worker did not run the action, and the router goes on to the
  // daemon. It must be set before an id in the set is used, because calling an empty std::function
  // throws.
  std::function<std::optional<ActionOutcome>(std::string_view capability)> answer;

  bool holds(std::string_view id) const override { return ids.find(id) != ids.end(); }
  std::optional<ActionOutcome> run_live_worker(const std::filesystem::path&, std::string_view capability,
                                               const json::Value& params, std::stop_token) override {
    // Read at the moment of the run, since the router adds the worker's own binding just for that
    // call. The table is copied into the record, so it can be checked after the scope has ended.
    auto bindings = runtime::current_task_context().component_bindings;
    // The lock is held while answer runs as well, so an answer must not call back into this
    // catalogue: the mutex is not recursive.
    std::lock_guard lock(mutex);
    runs.push_back({std::string(capability), json::to_compact(params), bindings ? *bindings : runtime::ComponentBindings{}});
    return answer(capability);
  }

  std::mutex mutex;
  std::vector<Run> runs;
};

// Every test gets its own daemon, ledger, engine home and workspace. The engine's daemon
// handle is process-wide, so its connection is dropped around each test.
class ActionRouterTest : public ::testing::Test {
 protected:
  // The workspace has to be on the trust list before a test acts in it, because actions in an
  // untrusted directory are denied without reaching a tool.
  void SetUp() override {
    auto store = config::load_trust_store();
    config::add_trusted_dir(store, workspace.path().string());
    ASSERT_TRUE(config::save_trust_store(store));
    daemon.run_tools_with([this](const std::filesystem::path&, const std::string& tool, const nlohmann::json& args) {
      // Counted before the wait below, so a test can see that a tool has started while it is still
      // being held.
      ++tool_runs;
      if (hold_tools) hold.acquire();
      // nlohmann::json keeps object keys sorted, so the echoed arguments come out in alphabetical
      // order whatever order the caller used.
      return "ran " + tool + " " + args.dump();
    });
  }

  void TearDown() override {
    install_live_worker_catalogue(nullptr);
    install_execution_policy(nullptr);
    drop_daemon_connection();
  }

  static void drop_daemon_connection() {
    // The next test attaches with a handle of its own.
    daemon::install_daemon_handle(nullptr);
  }

  // Copies the current context and changes only the iteration id, so other settings of the caller
  // still apply. The scope ends with the call, and the next action runs outside the iteration
  // again.
  std::string run_in_iteration(const std::string& iteration, std::string_view name, const std::string& params) {
    runtime::TaskContext context = runtime::current_task_context();
    context.iteration_id = iteration;
    runtime::TaskContextScope scope(std::move(context));
    return execute_routed_action(workspace.path(), name, json::parse(params).value()).text;
  }

  // The kept outcomes as the sqlite3 program reads them; empty while no ledger was written.
  std::string txn_rows() {
    // Opening a missing database with the sqlite3 program could create it, so the file is checked
    // first. No ledger and an empty one both read as "".
    if (!std::filesystem::exists(missions / "ledger.db")) return "";
    return corvane::testing::sqlite3_cli(missions / "ledger.db",
                                         "SELECT iter_id, outcome_ref FROM txn_keys ORDER BY iter_id");
  }

  // Each directory is declared before the variable that points to it, and the fake daemon after
  // both. Destruction runs in reverse, so the daemon stops and the variables are restored before
  // their directories go.
  TempDir home;
  ScopedEnv home_env{"CORVANE_HOME", home.path().string()};
  TempDir missions;
  ScopedEnv missions_env{"CORVANE_MISSIONS_DIR", missions.path().string()};
  TempDir runtime_dir;
  ScopedEnv runtime_env{"CORVANE_RUNTIME_DIR", runtime_dir.path().string()};
  ScopedEnv lmd{"CORVANE_LMD", "1"};
  TempDir workspace;
  FakeModelDaemon daemon{runtime_dir.path()};
  std::atomic<int> tool_runs{0};
  std::atomic<bool> hold_tools{false};
  // Starts with no permits, so a held tool blocks until the test releases one.
  std::counting_semaphore<8> hold{0};
};

TEST_F(ActionRouterTest, TheDaemonRunsTheFileToolsOnceAnIterationIsDone) {
  // An empty handler replaces the echoing one, and the fake daemon then carries out the file tools
  // for real on the workspace.
  daemon.run_tools_with({});
  std::string written = run_in_iteration("iter-1", "write_file", R"({"path":"notes.txt","content":"first"})");
  EXPECT_EQ(corvane::testing::read_text(workspace / "notes.txt"), "first");
  // A retried iteration that repeats the write gets the first outcome; the file, changed since,
  // is left alone.
  corvane::testing::write_text(workspace / "notes.txt", "changed by hand");
  EXPECT_EQ(run_in_iteration("iter-1", "write_file", R"({"content":"first","path":"notes.txt"})"), written);
  EXPECT_EQ(corvane::testing::read_text(workspace / "notes.txt"), "changed by hand");
  const ActionOutcome read = execute_routed_action(workspace.path(), "read_file", json::Value{{"path", "notes.txt"}});
  EXPECT_NE(read.text.find("changed by hand"), std::string::npos);
  // One request for the first write and one for the read; the repeated write was answered from the
  // ledger and sent none.
  EXPECT_EQ(daemon.requests("exec").size(), 2u);
}

// The daemon's status is passed on as it sent it; a reply without one (a daemon of an earlier
// release) is read against the tool runtime's own failure forms, never the words of a file.
TEST_F(ActionRouterTest, TheDaemonsStatusIsPassedOnAndAReplyWithoutOneIsReadFromItsForms) {
  daemon.run_tools_with({});
  corvane::testing::write_text(workspace / "boot.log", "read error: at boot\n");
  // The failure words stand after the first line here, so a reply without a status must not be
  // taken for a failure because the file mentions one.
  corvane::testing::write_text(workspace / "notes.log", "started\nread error: later; denied: once\n");
  const auto run = [&](std::string_view tool, const json::Value& params) {
    return action_status_name(execute_routed_action(workspace.path(), tool, params).status);
  };
  EXPECT_EQ(run("read_file", {{"path", "boot.log"}}), "ok") << "the status, not the file's first words";
  EXPECT_EQ(run("read_file", {{"path", "notes.log"}}), "ok");
  EXPECT_EQ(run("read_file", {{"path", "missing.log"}}), "failed");
  EXPECT_EQ(run("read_file", {{"path", "../outside"}}), "denied");

  // From here on replies carry no status, and the router has to work it out from the text; the
  // results must match those above.
  daemon.send_statuses(false);
  EXPECT_EQ(run("read_file", {{"path", "notes.log"}}), "ok");
  EXPECT_EQ(run("grep", {{"pattern", "read error"}}), "ok");
  EXPECT_EQ(run("read_file", {{"path", "missing.log"}}), "failed");
  EXPECT_EQ(run("read_file", {{"path", "../outside"}}), "denied");
  // Four actions with statuses and four without. None ran inside an iteration, so each reached the
  // daemon.
  EXPECT_EQ(daemon.requests("exec").size(), 8u);
}

TEST_F(ActionRouterTest, DaemonRouteOpensTheDirectoryOnce) {
  EXPECT_EQ(execute_routed_action(workspace.path(), "read_file", json::Value{{"path", "a"}}).text,
            R"(ran read_file {"path":"a"})");
  EXPECT_EQ(daemon.requests("open_workspace").size(), 1u);
  EXPECT_EQ(daemon.requests("exec").size(), 1u);
  // The daemon is sent the resolved name, file.edit.text, rather than the one asked for. The
  // workspace opened by the first action is reused, so only the exec count goes up.
  EXPECT_EQ(execute_routed_action(workspace.path(), "file.edit.cobol", json::Value{{"path", "a"}}).text,
            R"(ran file.edit.text {"path":"a"})");
  EXPECT_EQ(daemon.requests("open_workspace").size(), 1u);
  EXPECT_EQ(daemon.requests("exec").size(), 2u);
}

TEST_F(ActionRouterTest, RepeatedMutatingActionOfAnIterationRunsOnce) {
  std::string first = run_in_iteration("iter-1", "write_file", R"({"path":"a.txt","content":"x","b":1,"a":2})");
  EXPECT_EQ(first, R"(ran write_file {"a":2,"b":1,"content":"x","path":"a.txt"})");
  // The same action again, its keys in another order: the kept outcome, no second exec.
  EXPECT_EQ(run_in_iteration("iter-1", "write_file", R"({"a":2,"b":1,"path":"a.txt","content":"x"})"), first);
  EXPECT_EQ(daemon.requests("exec").size(), 1u);
  // The sqlite3 program prints one line per row with "|" between the columns, here the iteration
  // and the text of the kept outcome.
  EXPECT_EQ(txn_rows(), "iter-1|" + first + "\n");

  // Another iteration, or no iteration at all, runs it again.
  run_in_iteration("iter-2", "write_file", R"({"path":"a.txt","content":"x","b":1,"a":2})");
  execute_routed_action(workspace.path(), "write_file", json::Value{{"path", "a.txt"}});
  execute_routed_action(workspace.path(), "write_file", json::Value{{"path", "a.txt"}});
  // One exec from iter-1, one from iter-2 and two without an iteration. The last two are
  // identical, yet both run, as there is no iteration to keep them under.
  EXPECT_EQ(daemon.requests("exec").size(), 4u);
}

TEST_F(ActionRouterTest, OnlyStateChangingActionsAreKept) {
  for (int i = 0; i < 2; ++i) {
    run_in_iteration("iter-1", "edit_file", R"({"path":"a.txt","search":"x","replace":"y"})");
    run_in_iteration("iter-1", "read_file", R"({"path":"a.txt"})");
  }
  // Two rounds of two actions, each sent every time: neither edit_file nor read_file leaves a row,
  // so repeating them runs them again.
  EXPECT_EQ(daemon.requests("exec").size(), 4u);
  EXPECT_EQ(txn_rows(), "");
  for (int i = 0; i < 2; ++i) run_in_iteration("iter-1", "delete_file", R"({"path":"a.txt"})");
  // delete_file is kept, so its two calls add a single exec to the four above.
  EXPECT_EQ(daemon.requests("exec").size(), 5u);
}

TEST_F(ActionRouterTest, ConcurrentDuplicatesRunOnce) {
  // Set before the first thread starts, so its tool is sure to stop inside the daemon while the
  // duplicate arrives.
  hold_tools = true;
  std::string first_result;
  std::string second_result;
  std::thread first([&] { first_result = run_in_iteration("iter-1", "write_file", R"({"path":"a.txt"})"); });
  while (tool_runs.load() == 0) std::this_thread::yield();
  std::thread second([&] { second_result = run_in_iteration("iter-1", "write_file", R"({"path":"a.txt"})"); });
  // Give the duplicate time to reach the ledger while the first still runs; without the key
  // lock it would find no row and run too.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Two permits for one expected run: should the duplicate run as well, it gets through and the
  // count below fails, instead of the test hanging.
  hold.release(2);
  first.join();
  second.join();
  EXPECT_EQ(tool_runs.load(), 1);
  EXPECT_EQ(first_result, second_result);
}

TEST_F(ActionRouterTest, RefusalsAndDenialsAreNotKept) {
  {
    // The daemon is switched off only within this block, and the action is refused because nothing
    // can run it. Keeping that refusal would block the retry that follows.
    ScopedEnv off("CORVANE_LMD", "0");
    EXPECT_EQ(run_in_iteration("iter-1", "write_file", R"({"path":"a.txt"})"), no_worker_refusal("write_file"));
  }
  EXPECT_EQ(txn_rows(), "");
  // Once the daemon is back, the retried iteration runs the action.
  EXPECT_EQ(run_in_iteration("iter-1", "write_file", R"({"path":"a.txt"})"), R"(ran write_file {"path":"a.txt"})");
  EXPECT_EQ(daemon.requests("exec").size(), 1u);

  // A worker's denial is handed back but not kept either.
  auto workers = std::make_shared<ScriptedWorkers>();
  // write_file resolves to the capability file.create, so workers are matched by that id, not by
  // the name the caller used.
  workers->ids = {"file.create"};
  workers->answer = [](std::string_view) -> std::optional<ActionOutcome> {
    return ActionOutcome{"denied: hitl:x — approval expired", ActionStatus::NeedsApproval, std::nullopt};
  };
  install_live_worker_catalogue(workers);
  EXPECT_EQ(run_in_iteration("iter-2", "write_file", R"({"path":"b.txt"})"), "denied: hitl:x — approval expired");
  workers->answer = [](std::string_view) -> std::optional<ActionOutcome> { return action_ok("created b.txt"); };
  EXPECT_EQ(run_in_iteration("iter-2", "write_file", R"({"path":"b.txt"})"), "created b.txt");
  EXPECT_EQ(run_in_iteration("iter-2", "write_file", R"({"path":"b.txt"})"), "created b.txt");
  // Three calls but two runs: the denial, then the success. The third call gets the kept success
  // back.
  EXPECT_EQ(workers->runs.size(), 2u);
}

// A daemon that cannot run the action fails it in its own words, and the failure is not kept:
// the retried iteration runs the action once the daemon answers.
TEST_F(ActionRouterTest, ADaemonThatCannotRunTheActionFailsItAndNothingIsKept) {
  daemon.on("exec", [](const nlohmann::ordered_json&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::error("broker exec join error: the tool run failed"));
  });
  runtime::TaskContext context = runtime::current_task_context();
  // One scope spans both attempts, so the second counts as a retry of the same iteration and would
  // replay the failure if it had been kept.
  context.iteration_id = "iter-1";
  runtime::TaskContextScope scope(std::move(context));
  const ActionOutcome failed = execute_routed_action(workspace.path(), "write_file", json::Value{{"path", "a.txt"}});
  EXPECT_EQ(failed.text,
            "the local model daemon could not run 'write_file': it answered: broker exec join error: the tool run failed");
  EXPECT_EQ(failed.status, ActionStatus::Failed);
  // The cause marks a failure of the daemon itself. A failure reported by a worker is kept and
  // replayed, as the next test shows, so the status alone does not decide what is kept.
  EXPECT_EQ(failed.cause, std::string(kDaemonFailureCause));
  EXPECT_EQ(txn_rows(), "");
  // Replaces the failing handler, so the same action can now succeed.
  daemon.on("exec", [](const nlohmann::ordered_json&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::exec_result("wrote a.txt", "ok"));
  });
  EXPECT_EQ(execute_routed_action(workspace.path(), "write_file", json::Value{{"path", "a.txt"}}).text, "wrote a.txt");
}

// A kept outcome replays with the status it had, also one whose text reads like a success.
TEST_F(ActionRouterTest, AKeptOutcomeReplaysWithItsStatus) {
  auto workers = std::make_shared<ScriptedWorkers>();
  workers->ids = {"file.create"};
  workers->answer = [](std::string_view) -> std::optional<ActionOutcome> { return action_failed("disk full"); };
  install_live_worker_catalogue(workers);
  runtime::TaskContext context = runtime::current_task_context();
  context.iteration_id = "iter-1";
  runtime::TaskContextScope scope(std::move(context));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ActionOutcome outcome = execute_routed_action(workspace.path(), "write_file", json::Value{{"path", "a.txt"}});
    // Compares the whole outcome, status included. The second attempt comes from the ledger, which
    // the single worker run below confirms.
    EXPECT_EQ(outcome, action_failed("disk full")) << attempt;
  }
  EXPECT_EQ(workers->runs.size(), 1u);
}

TEST_F(ActionRouterTest, UntrustedWorkspaceDenialIsNotKept) {
  config::TrustStore empty;
  // Overwrites the list saved in SetUp, so the workspace is no longer trusted.
  ASSERT_TRUE(config::save_trust_store(empty));
  auto denied = run_in_iteration("iter-1", "write_file", R"({"path":"a.txt"})");
  EXPECT_TRUE(denied.starts_with("denied: this directory isn't trusted")) << denied;
  EXPECT_EQ(txn_rows(), "");
  // The denial comes before the daemon's tool is reached, so there is nothing to undo.
  EXPECT_EQ(tool_runs.load(), 0);
}

TEST_F(ActionRouterTest, WorkersComeFirstWithTheirBinding) {
  auto workers = std::make_shared<ScriptedWorkers>();
  workers->ids = {"file.read.raw", "file.edit.text"};
  workers->answer = [](std::string_view capability) -> std::optional<ActionOutcome> {
    if (capability == "file.edit.text") return std::nullopt;  // not run: on to the daemon
    return action_ok("worker read");
  };
  install_live_worker_catalogue(workers);

  auto bindings = std::make_shared<runtime::ComponentBindings>(runtime::ComponentBindings{{"cell", "c1"}});
  runtime::TaskContext context;
  context.component_bindings = bindings;
  runtime::TaskContextScope scope(context);
  // The name is matched whatever its case: READ_FILE resolves to the worker file.read.raw.
  EXPECT_EQ(execute_routed_action(workspace.path(), "READ_FILE", json::Value{{"path", "a"}}).text, "worker read");
  // The worker for this capability is asked first and declines, so the daemon runs the action
  // under the name the caller gave. That attempt still counts among the worker's runs.
  EXPECT_EQ(execute_routed_action(workspace.path(), "edit_file", json::Value{{"path", "a"}}).text,
            R"(ran edit_file {"path":"a"})");
  ASSERT_EQ(workers->runs.size(), 2u);
  EXPECT_EQ(workers->runs[0].capability, "file.read.raw");
  EXPECT_EQ(workers->runs[0].params, R"({"path":"a"})");
  // The router adds the chosen worker's id to the bindings of the scope, so the worker sees "cell"
  // and "worker" together.
  EXPECT_EQ(workers->runs[0].bindings,
            (runtime::ComponentBindings{{"cell", "c1"}, {"worker", "file.read.raw"}}));
  // The scope's own table is left as it was.
  EXPECT_EQ(*runtime::current_task_context().component_bindings, (runtime::ComponentBindings{{"cell", "c1"}}));
  // Shell-like names never reach a worker.
  execute_routed_action(workspace.path(), "rm -rf x", json::Value::object());
  execute_routed_action(workspace.path(), "a|b", json::Value::object());
  EXPECT_EQ(workers->runs.size(), 2u);
  // One exec for the declined edit and one for each of the two shell-like names.
  EXPECT_EQ(daemon.requests("exec").size(), 3u);
}

TEST_F(ActionRouterTest, WorkersOnlyRefusesWhatNoWorkerServes) {
  install_execution_policy(std::make_shared<ExecutionPolicy>(ExecutionPolicy{true}));
  // The refusal names the resolved capability: with a content argument, file.edit.python becomes
  // file.create. The daemon is up, but under this policy it is not tried, as the count below
  // shows.
  EXPECT_EQ(execute_routed_action(workspace.path(), "file.edit.python", json::Value{{"path", "x.py"}, {"content", "1"}}),
            action_refused("refused: 'file.create' is not a worker. Headless/sandbox execution is worker-only — there is no shell. "
            "Express this action as a worker (file.* / search.* / build.* / …)."));
  EXPECT_EQ(daemon.requests("exec").size(), 0u);
  install_execution_policy(nullptr);
  // With the policy lifted and the daemon off, a name that no worker serves is still refused, in
  // other words: this time the message quotes the name as it was given.
  ScopedEnv off("CORVANE_LMD", "0");
  EXPECT_EQ(execute_routed_action(workspace.path(), "shell", json::Value{{"cmd", "ls"}}),
            action_refused("refused: 'shell' resolves to no worker. Agents act only through workers (the no-exec law) — there is no "
            "in-process shell or file access. Express this as a worker (file.* / search.* / build.* / doc.* / "
            "research.* / …)."));
}

}  // namespace
}  // namespace corvane::tools
