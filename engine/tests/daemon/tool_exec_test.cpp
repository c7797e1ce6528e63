/*
 * Checks the client side of running tools through the daemon: first the exact request text and the
 * reading of replies, then whole runs against a fake daemon that listens in a temporary runtime
 * folder. A run reads the trust store, opens the folder as a workspace if it has no id for it
 * under that trust, and sends the tool call with that id. The tests tell three outcomes apart: an
 * output, a denial that is also an output but has a status, and no result at all when the exchange
 * broke. The fake records requests and connections, so most checks are counts, and they hold only
 * in the order the steps are written.
 */
#include "daemon/tool_exec.h"

#include <gtest/gtest.h>

#include "config/trust_store.h"
#include "core/seams.h"
#include "daemon/daemon_handle.h"
#include "daemon/protocol.h"
#include "support/fake_model_daemon.h"
#include "support/temp_dir.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;
using corvane::testing::FakeModelDaemon;

TEST(DaemonWorkspaceBodies, WrittenAndRead) {
  struct Case {
    ReqBody body;
    std::string payload;
  };
  std::vector<Case> cases = {
      {OpenWorkspaceRequest{"/w", true, {}},
       R"({"id":3,"body":{"method":"open_workspace","cwd":"/w","trusted":true,"grants":[]}})"},
      {ExecRequest{"ws_1", "write_file", json::Value{{"path", "a"}, {"content", "x"}}},
       R"({"id":3,"body":{"method":"exec","workspace_id":"ws_1","tool":"write_file","args":{"content":"x","path":"a"}}})"},
      {ExecRequest{"ws_1", "list", json::Value()},
       R"({"id":3,"body":{"method":"exec","workspace_id":"ws_1","tool":"list","args":null}})"},
  };
  // The whole text is compared, so member order counts: the args are built as path, content and
  // must come out as content, path. An empty grants list is still written as [], and null args as
  // null.
  for (const auto& [body, payload] : cases) EXPECT_EQ(encode_request(Request{3, body}), payload);

  struct Reply {
    std::string payload;
    std::string rendering;  // or the error text
  };
  std::vector<Reply> replies = {
      {R"({"id":1,"body":{"workspace_id":"ws_ab","kind":"workspace_opened"}})", "WorkspaceOpened { workspace_id: \"ws_ab\" }"},
      {R"({"id":1,"body":{"kind":"exec_result","output":"line\n"}})", "ExecResult { output: \"line\\n\" }"},
      {R"({"id":1,"body":{"kind":"exec_result"}})", "missing field `output`"},
      {R"({"id":1,"body":{"kind":"exec_result","output":"x","status":"denied","cause":"untrusted workspace"}})",
       "ExecResult { output: \"x\", status: denied, cause: \"untrusted workspace\" }"},
      // A status of a later build reads as none; an earlier engine skips both members.
      {R"({"id":1,"body":{"kind":"exec_result","output":"x","status":"postponed"}})", "ExecResult { output: \"x\" }"},
      {R"({"id":1,"body":{"kind":"exec_result","output":"x","status":7}})", "invalid type"},
      {R"({"id":1,"body":{"kind":"workspace_opened","workspace_id":7}})", "invalid type"},
  };
  // Only a part of the text has to match, yet the closing brace in the expected rendering matters:
  // for the status "postponed", a status printed after the output would stand before the brace and
  // break the match. The number 7 as a status is an error, not an absent status.
  for (const auto& [payload, rendering] : replies) {
    auto response = decode_response(payload);
    std::string got = response ? render_response(response->body) : response.error().message();
    EXPECT_NE(got.find(rendering), std::string::npos) << payload << " gave " << got;
  }
}

// The output text of a run, the form most of these tests read.
std::optional<std::string> exec_output(DaemonToolRunner& runner, const std::filesystem::path& cwd,
                                       std::string_view tool, const json::Value& args) {
  // Status and cause are dropped here, so a denial looks like any other output; tests that must
  // tell them apart call the runner itself. An empty optional means the run had no result.
  auto result = runner.exec(cwd, tool, args);
  if (!result) return std::nullopt;
  return std::move(result->output);
}

class DaemonToolRunnerTest : public ::testing::Test {
 protected:
  // Each call makes a separate handle with its own connection, so a test that wants to look at the
  // runner's connection must keep the pointer it passed in.
  std::shared_ptr<DaemonHandle> handle() {
    DaemonHandleOptions options;
    options.runtime_dir = runtime.path();
    options.frame_limit = 10s;
    return std::make_shared<DaemonHandle>(options);
  }

  // Loads before it adds, so folders trusted earlier stay in the store. A failed ASSERT_TRUE
  // returns from this helper alone; the calling test goes on.
  void trust(const std::filesystem::path& dir) {
    auto store = config::load_trust_store();
    config::add_trusted_dir(store, dir.string());
    ASSERT_TRUE(config::save_trust_store(store));
  }

  corvane::testing::TempDir home;
  // Must stay below `home`, whose path it reads while the fixture is built; in the reverse order
  // of destruction it also ends before that folder is removed.
  ScopedEnv home_env{"CORVANE_HOME", home.path().string()};
  corvane::testing::TempDir runtime;
  corvane::testing::TempDir workspace;
};

TEST_F(DaemonToolRunnerTest, OpensEachDirectoryOnceAndRunsTools) {
  FakeModelDaemon fake(runtime.path());
  fake.run_tools_with([](const std::filesystem::path& cwd, const std::string& tool, const nlohmann::json& args) {
    return cwd.string() + " " + tool + " " + args.dump();
  });
  trust(workspace.path());
  DaemonToolRunner runner(handle());

  json::Value args{{"path", "a.txt"}};
  // The tool echoes the folder it was run in, and the runner sends the canonical path, so the
  // expected text is canonical too, even where the temporary folder is reached through a link.
  std::string expected = std::filesystem::canonical(workspace.path()).string() + " read_file {\"path\":\"a.txt\"}";
  EXPECT_EQ(exec_output(runner, workspace.path(), "read_file", args), expected);
  ASSERT_EQ(fake.requests("open_workspace").size(), 1u);
  EXPECT_EQ(fake.requests("exec").size(), 1u);
  EXPECT_EQ(exec_output(runner, workspace.path(), "read_file", args), expected);
  // The second run adds an exec but no open: the workspace id from the first run is used again.
  EXPECT_EQ(fake.requests("open_workspace").size(), 1u);
  EXPECT_EQ(fake.requests("exec").size(), 2u);

  auto open = fake.requests("open_workspace")[0].body;
  // Both sides are ordered JSON turned into text, so this fixes the order of the members as well
  // as their values.
  EXPECT_EQ(open.dump(), nlohmann::ordered_json({{"method", "open_workspace"},
                                                 {"cwd", std::filesystem::canonical(workspace.path()).string()},
                                                 {"trusted", true},
                                                 {"grants", nlohmann::ordered_json::array()}})
                             .dump());
  auto exec = fake.requests("exec")[0].body;
  // The fake chooses the id, so the expected value comes from its own record of the reply it sent.
  for (const auto& event : fake.events()) {
    if (event.tag == "workspace_opened") {
      EXPECT_EQ(exec["workspace_id"], event.body["workspace_id"]);
    }
  }
  EXPECT_EQ(exec["tool"], "read_file");
}

TEST_F(DaemonToolRunnerTest, UntrustedDirectoryGetsTheDaemonsDenialAsOutput) {
  // Nothing was added to the trust store, so the folder is opened with trusted false. The runner
  // does not stop there: the daemon decides, and its answer comes back as a result rather than as
  // a failed run.
  FakeModelDaemon fake(runtime.path());
  DaemonToolRunner runner(handle());
  auto result = runner.exec(workspace.path(), "write_file", json::Value{{"path", "a"}, {"content", "x"}});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->output.starts_with("denied: this directory isn't trusted — 'write_file'")) << result->output;
  EXPECT_EQ(result->status, ActionStatus::Denied) << "the daemon's status is passed on";
  EXPECT_EQ(fake.requests("open_workspace")[0].body["trusted"], false);
  EXPECT_FALSE(std::filesystem::exists(workspace / "a"));
}

// The daemon's refusal of the folder itself reaches the action as a denial in its words, and the
// folder goes to the daemon by its real path (a link on the way resolved here).
TEST_F(DaemonToolRunnerTest, AFolderTheDaemonRefusesIsADenialInItsWords) {
  FakeModelDaemon fake(runtime.path());
  const std::string refusal = "workspace /w/.corvane refused: it is, or lies inside, the protected folder /w/.corvane";
  // Replaces the fake's own answer to an open with an error reply, so the runner never gets a
  // workspace id.
  fake.on("open_workspace", [&](const nlohmann::ordered_json&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::error(refusal));
  });
  std::filesystem::create_directories(workspace / "real");
  std::filesystem::create_symlink(workspace / "real", workspace / "link");
  DaemonToolRunner runner(handle());
  auto result = runner.exec(workspace / "link", "shell", json::Value{{"cmd", "true"}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, refusal);
  EXPECT_EQ(result->status, ActionStatus::Denied);
  // The output carries the daemon's words, while the cause is a fixed constant, so callers can
  // recognise this kind of denial without reading the text.
  EXPECT_EQ(result->cause, std::string(kRefusedWorkspaceCause));
  EXPECT_TRUE(fake.requests("exec").empty());
  // The run was given `link`; the daemon must see `real`.
  EXPECT_EQ(fake.requests("open_workspace")[0].body["cwd"], std::filesystem::canonical(workspace / "real").string());
}

TEST_F(DaemonToolRunnerTest, TrustIsReadAtEveryRun) {
  FakeModelDaemon fake(runtime.path());
  DaemonToolRunner runner(handle());
  trust(workspace.path());
  const json::Value write{{"path", "a.txt"}, {"content", "x"}};
  auto first = exec_output(runner, workspace.path(), "write_file", write);
  // No tool function is set, so the fake carries out the write itself and the file on disk shows
  // that the run was allowed.
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->starts_with("denied")) << *first;
  EXPECT_EQ(corvane::testing::read_text(workspace / "a.txt"), "x");

  // Revoked between two actions: the second opens the untrusted workspace and is denied.
  ASSERT_TRUE(config::save_trust_store(config::TrustStore{}));
  // Another file name is needed, as a.txt is already there from the first run and could not show
  // that this write was held back.
  auto second = exec_output(runner, workspace.path(), "write_file", json::Value{{"path", "b.txt"}, {"content", "y"}});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->starts_with("denied: this directory isn't trusted")) << *second;
  EXPECT_FALSE(std::filesystem::exists(workspace / "b.txt"));
  const auto opens = fake.requests("open_workspace");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].body["trusted"], true);
  EXPECT_EQ(opens[1].body["trusted"], false);

  // Trusted again: the first workspace is reused without another open.
  trust(workspace.path());
  EXPECT_FALSE(exec_output(runner, workspace.path(), "write_file", write)->starts_with("denied"));
  // Opens go 1, 2, 2 over the three runs. The last run can reuse the first id only because ids are
  // kept by folder and trust together; kept by folder alone, the untrusted id would have been used
  // or a third open sent.
  EXPECT_EQ(fake.requests("open_workspace").size(), 2u);
  EXPECT_EQ(fake.connections(), 1);
}

TEST_F(DaemonToolRunnerTest, UnknownWorkspaceIsOpenedAgainAndErrorsKeepTheConnection) {
  FakeModelDaemon fake(runtime.path());
  fake.run_tools_with([](const std::filesystem::path&, const std::string&, const nlohmann::json&) { return "ok"; });
  auto daemon = handle();
  DaemonToolRunner runner(daemon);
  ASSERT_EQ(exec_output(runner, workspace.path(), "list", json::Value()), "ok");

  // The daemon no longer knows the workspace: the id is forgotten and the run opens it anew.
  fake.forget_workspaces();
  // The run sends the old id, learns that it is unknown, opens the folder and repeats the call,
  // all unseen by the caller. Execs go from 1 to 3 and opens from 1 to 2.
  EXPECT_EQ(exec_output(runner, workspace.path(), "list", json::Value()), "ok");
  EXPECT_EQ(fake.requests("open_workspace").size(), 2u);

  // An error answer to "open_workspace" is the daemon's refusal of the folder: a denial in its
  // words, no tool run; the connection stays.
  fake.forget_workspaces();
  // Set only now, so that the two earlier opens succeed and the third is refused.
  fake.on("open_workspace", [](const nlohmann::ordered_json&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::error("no"));
  });
  auto refused = runner.exec(workspace.path(), "list", json::Value());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->output, "no");
  EXPECT_EQ(refused->status, ActionStatus::Denied);
  // The exec that met the forgotten id, then the open that was refused: no run after it.
  EXPECT_EQ(fake.requests("exec").size(), 4u);
  EXPECT_EQ(fake.requests("open_workspace").size(), 3u);
  EXPECT_EQ(fake.connections(), 1);
  // The connection count has to be read before this call, since the call attaches by itself when
  // no connection is left.
  EXPECT_EQ(daemon->ensure_daemon_connected({})->state(), DaemonHandle::State::Connected);
}

TEST_F(DaemonToolRunnerTest, AnyOtherAnswerDropsTheConnection) {
  FakeModelDaemon fake(runtime.path());
  fake.run_tools_with([](const std::filesystem::path&, const std::string&, const nlohmann::json&) { return "ok"; });
  auto daemon = handle();
  DaemonToolRunner runner(daemon);
  ASSERT_EQ(exec_output(runner, workspace.path(), "list", json::Value()), "ok");
  // From here on an exec gets a well-formed reply of the wrong kind. Unlike an error reply, it
  // gives the run no result and costs the connection.
  fake.on("exec", [](const nlohmann::ordered_json&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::infer_done());
  });
  EXPECT_EQ(exec_output(runner, workspace.path(), "list", json::Value()), std::nullopt);
  // The connection is dropped; the next action attaches anew and runs.
  fake.on("exec", [](const nlohmann::ordered_json&, FakeModelDaemon::Replies& replies) {
    replies.send(FakeModelDaemon::exec_result("ok"));
  });
  EXPECT_EQ(exec_output(runner, workspace.path(), "list", json::Value()), "ok");
  EXPECT_EQ(fake.connections(), 2);
}

TEST_F(DaemonToolRunnerTest, AClosedSocketDropsTheConnection) {
  FakeModelDaemon fake(runtime.path());
  // The open still succeeds; the socket closes only when the exec arrives.
  fake.on("exec", [](const nlohmann::ordered_json&, FakeModelDaemon::Replies& replies) { replies.close(); });
  auto daemon = handle();
  DaemonToolRunner runner(daemon);
  EXPECT_EQ(exec_output(runner, workspace.path(), "list", json::Value()), std::nullopt);
  // Still one connection, so the runner did not send the exec again over a new one after its
  // answer was lost. Attaching anew is left to the next call that needs the daemon.
  EXPECT_EQ(fake.connections(), 1);
  EXPECT_EQ(daemon->ensure_daemon_connected({})->state(), DaemonHandle::State::Connected);
  EXPECT_EQ(fake.connections(), 2);
}

TEST_F(DaemonToolRunnerTest, NoDaemonAnswersNothing) {
  // No fake listens in the runtime folder. The result is empty rather than a denial, so a caller
  // can tell an absent daemon from one that refused.
  DaemonToolRunner runner(handle());
  EXPECT_EQ(exec_output(runner, workspace.path(), "list", json::Value()), std::nullopt);
}

TEST_F(DaemonToolRunnerTest, DaemonNotInUseExchangesNothing) {
  // This call takes no handle, so the environment has to lead it to the fake's folder; otherwise
  // zero connections would prove nothing about the switch set on the next line.
  ScopedEnv runtime_env("CORVANE_RUNTIME_DIR", runtime.path().string());
  ScopedEnv lmd("CORVANE_LMD", "0");
  FakeModelDaemon fake(runtime.path());
  EXPECT_EQ(lmd_exec_tool(workspace.path(), "list", json::Value()), std::nullopt);
  EXPECT_EQ(fake.connections(), 0);
}

}  // namespace
}  // namespace corvane::daemon
