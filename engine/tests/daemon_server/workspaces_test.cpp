// Workspaces behind the trust gate, tool runs in them, and scheduler claims.

#include <gtest/gtest.h>

#include <set>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "daemon_server/dispatch.h"
#include "daemon_server/mock_engine.h"
#include "daemon_server/workspaces.h"
#include "invocation/builtin_tools.h"
#include "support/temp_dir.h"

namespace corvane::daemon_server {
namespace {

// Each test gets its own folder and daemon state, and talks to the state through dispatch_request
// as a client would. The members are built in the order written, so the environment is set before
// the state exists, and the state is destroyed before the folder is removed.
class Workspaces : public ::testing::Test {
 protected:
  daemon::RespBody ask(daemon::ReqBody body) { return dispatch_request(*state_, 1, {1, std::move(body)}).body; }

  // Every call opens the same folder and differs in the trust flag alone. A refused open makes
  // std::get throw, which fails the test at once.
  std::string open(bool trusted) {
    auto opened = ask(daemon::OpenWorkspaceRequest{dir_.path().string(), trusted, {"g"}});
    return std::get<daemon::WorkspaceOpenedReply>(opened).workspace_id;
  }

  // An error reply is folded into the returned text with "Error: " in front, so a test can compare
  // a refused request and a tool's output in the same way.
  std::string exec(const std::string& id, std::string tool, json::Value args) {
    auto answer = ask(daemon::ExecRequest{id, std::move(tool), std::move(args)});
    if (auto* error = std::get_if<daemon::ErrorReply>(&answer)) return "Error: " + error->message;
    return std::get<daemon::ExecResultReply>(answer).output;
  }

  // The status name the result carries, "none" without one.
  std::string exec_status(const std::string& id, std::string tool, json::Value args) {
    auto answer = ask(daemon::ExecRequest{id, std::move(tool), std::move(args)});
    // There is no branch for an error reply here: std::get throws on one, so the id must name an
    // open workspace. A denied or unknown tool still comes back as a result with a status.
    const auto& result = std::get<daemon::ExecResultReply>(answer);
    return result.status ? std::string(action_status_name(*result.status)) : "none";
  }

  // The shell runs unconfined here; the trust answer comes from the workspace alone.
  ScopedEnv sandbox_{"CORVANE_SANDBOX", "0"};
  ScopedEnv agent_shell_{"CORVANE_AGENT_SHELL", std::nullopt};
  testing::TempDir dir_;
  std::shared_ptr<DaemonServerState> state_ =
      new_daemon_server_state(std::make_shared<MockLmdEngine>(), 16ull << 30);
};

TEST_F(Workspaces, IdsAreVersionFourUuidsInHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto id = new_workspace_id();
    // Three characters of "ws_" and 32 hex digits without hyphens make 35.
    ASSERT_EQ(id.size(), 35u) << id;
    EXPECT_EQ(id.substr(0, 3), "ws_");
    // The search starts at index 3, since the prefix itself holds characters that are not hex
    // digits.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 3), std::string::npos) << id;
    // In a UUID without hyphens the version is the digit at index 12, shifted here by the three
    // characters of the prefix.
    EXPECT_EQ(id[3 + 12], '4') << id;
    // The digit at index 16 carries the variant in its top two bits, binary 10, which leaves 8, 9,
    // a and b.
    EXPECT_NE(std::string("89ab").find(id[3 + 16]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
  // Opening one folder twice gives two workspaces, not the same id again.
  EXPECT_NE(open(false), open(false));
}

TEST_F(Workspaces, TheTrustGateRefusesMutatingToolsInUntrustedWorkspaces) {
  testing::write_text(dir_ / "a.txt", "alpha\n");
  const auto id = open(false);
  // The three escaped bytes are the UTF-8 form of an em dash, so the comparison is byte for byte.
  const std::string denial_start = "denied: this directory isn't trusted \xe2\x80\x94 '";
  struct Row {
    std::string tool;
    json::Value args;
    std::string output_start;
    std::string status;
  };
  // Tool names are matched by case: "Shell" is no tool, so it gets "failed" as an unknown name and
  // not "denied" from the trust gate.
  const std::vector<Row> rows = {
      {"read_file", {{"path", "a.txt"}}, "alpha", "ok"},
      {"grep", {{"pattern", "alph"}}, "a.txt", "ok"},
      {"write_file", {{"path", "b.txt"}, {"content", "x"}}, denial_start + "write_file' (a mutating action)", "denied"},
      {"shell", {{"cmd", "echo hi"}},
       denial_start + "shell' (a mutating action) is unavailable in the sandbox. "
                      "Reads are allowed; `/trust add` here to enable writes and shell.",
       "denied"},
      // A confined read for the safety floor, and yet a command: refused as the shell is.
      {"check", {{"cmd", "true"}}, denial_start + "check' (a mutating action) is unavailable in the sandbox.", "denied"},
      {"Shell", {{"cmd", "echo hi"}}, "unknown tool 'Shell'", "failed"},
  };
  for (const auto& row : rows) {
    // Only the beginning is compared, cut to the length of the expected text, because the rest may
    // vary by tool. Each row runs twice, here for the output and below for the status, so a row
    // added here must stand being repeated.
    EXPECT_EQ(exec(id, row.tool, row.args).substr(0, row.output_start.size()), row.output_start) << row.tool;
    EXPECT_EQ(exec_status(id, row.tool, row.args), row.status) << row.tool;
  }
  // The denial has to come before the tool acts: after two refused write_file runs the file must
  // still be absent.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.txt"));
}

TEST_F(Workspaces, TheTrustGateFollowsTheToolTableForEveryBuiltinTool) {
  const auto id = open(false);
  const std::string denial_start = "denied: this directory isn't trusted";
  for (const invocation::BuiltinTool& tool : invocation::builtin_tools()) {
    // Running a command counts as mutating even when the tool's traits do not say that it changes
    // files; this is what puts check behind the gate.
    const bool refused = tool.traits.mutates_files || tool.traits.runs_command;
    EXPECT_EQ(is_mutating_tool(tool.name), refused) << tool.name;
    // All tools get the same two arguments, and a.txt does not exist. A tool may therefore fail
    // for its own reasons; what matters is whether its output starts with the trust denial.
    const std::string output = exec(id, std::string(tool.name), {{"path", "a.txt"}, {"cmd", "true"}});
    EXPECT_EQ(output.starts_with(denial_start), refused) << tool.name << ": " << output;
  }
  EXPECT_FALSE(is_mutating_tool("Shell"));
  // The loop above takes its expectation from the tool table and would agree with a wrong trait
  // there. These names are written out so that such a change shows up.
  for (std::string_view named : {"edit", "edit_file", "write_file", "delete_file", "shell", "check"}) {
    EXPECT_TRUE(is_mutating_tool(named)) << named;
  }
}

TEST_F(Workspaces, ATrustedWorkspaceRunsTheShellWithoutATrustStore) {
  // A precondition: with no trust.json in the home folder, the permission can come from nothing
  // but the flag in the open request.
  ASSERT_FALSE(std::filesystem::exists(config::resolve_home_dir() / "trust.json"));
  const auto id = open(true);
  EXPECT_EQ(exec(id, "shell", {{"cmd", "echo hi"}}), "hi\n\n[exit 0]");
  EXPECT_EQ(exec(id, "write_file", {{"path", "b.txt"}, {"content", "x"}}).substr(0, 5), "wrote");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "b.txt"));
}

TEST_F(Workspaces, ClosedAndUnknownWorkspaces) {
  const auto id = open(true);
  EXPECT_EQ(ask(daemon::CloseWorkspaceRequest{id}), daemon::RespBody(daemon::WorkspaceClosedReply{}));
  // Once closed, an id is answered as unknown, before the missing a.txt could matter.
  EXPECT_EQ(exec(id, "read_file", {{"path", "a.txt"}}), "Error: unknown workspace '" + id + "'");
  // Closing an id that was not open gives the same reply as a real close, so a client may repeat
  // the request.
  EXPECT_EQ(ask(daemon::CloseWorkspaceRequest{"ws_nope"}), daemon::RespBody(daemon::WorkspaceClosedReply{}));
}

TEST_F(Workspaces, APathWithANulByteIsRefused) {
  // The length is given because a plain literal would end at the NUL: 6 bytes of "/tmp/a", the NUL
  // and 4 bytes of "/etc" make 11.
  const auto reply = ask(daemon::OpenWorkspaceRequest{std::string("/tmp/a\0/etc", 11), true, {}});
  EXPECT_EQ(reply, daemon::RespBody(daemon::ErrorReply{"workspace path holds a NUL byte; refusing it"}));
  EXPECT_TRUE(state_->workspaces.empty());
}

// A workspace that is, or lies inside, a protected folder would let the file tools and the
// shell write the approvals, hooks or git settings of the folder around it; a path that climbs
// or passes a link would let them work somewhere else than the folder named. Each is refused
// with the reason, and nothing is kept.
TEST_F(Workspaces, AFolderInsideAProtectedOneOrReachedThroughALinkIsRefused) {
  namespace fs = std::filesystem;
  // The temporary folder may itself be reached through a link, which the code under test refuses,
  // so its resolved path is used for all rows.
  const fs::path w = fs::canonical(dir_.path());
  for (const char* folder : {".corvane", ".git/hooks", "sub/deeper", "real"}) fs::create_directories(w / folder);
  fs::create_symlink(w / "real", w / "link");
  fs::create_symlink(w / ".corvane", w / "approvals");
  struct Row {
    std::string cwd;
    std::string why;  // empty: opened
  };
  const std::string W = w.string();
  // The reason names the part at fault, not the folder asked for: .git/hooks is refused for .git,
  // and link/inner for link, though inner does not exist. A ".." is refused wherever it leads, as
  // sub/.. would end in the root folder that the first row opens.
  const std::vector<Row> rows = {
      {W, ""},
      {W + "/sub/deeper", ""},
      {W + "/.corvane", "it is, or lies inside, the protected folder " + W + "/.corvane"},
      {W + "/.git", "it is, or lies inside, the protected folder " + W + "/.git"},
      {W + "/.git/hooks", "it is, or lies inside, the protected folder " + W + "/.git"},
      {W + "/sub/../.corvane", "it climbs with \"..\"; give the folder's own path"},
      {W + "/sub/..", "it climbs with \"..\"; give the folder's own path"},
      {W + "/link", "refusing " + W + "/link: it is a symbolic link"},
      {W + "/approvals", "refusing " + W + "/approvals: it is a symbolic link"},
      {W + "/link/inner", "refusing " + W + "/link: it is a symbolic link"},
      {"sub", "it is not an absolute path"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cwd);
    const auto reply = ask(daemon::OpenWorkspaceRequest{row.cwd, true, {}});
    if (row.why.empty()) {
      EXPECT_TRUE(std::holds_alternative<daemon::WorkspaceOpenedReply>(reply));
      continue;
    }
    EXPECT_EQ(reply, daemon::RespBody(daemon::ErrorReply{"workspace " + row.cwd + " refused: " + row.why}));
  }
  EXPECT_EQ(state_->workspaces.size(), 2u) << "only the two plain folders were kept";
  // A folder that does not exist is no workspace either.
  const auto missing = ask(daemon::OpenWorkspaceRequest{W + "/gone", true, {}});
  ASSERT_TRUE(std::holds_alternative<daemon::ErrorReply>(missing));
  // Only the start is fixed here; the reason that follows is left open.
  EXPECT_TRUE(std::get<daemon::ErrorReply>(missing).message.starts_with("workspace " + W + "/gone refused: "));
}

TEST_F(Workspaces, SchedulerClaims) {
  using Claim = daemon::SchedulerClaimReply;
  struct Step {
    bool claim;  // else release
    std::string id;
    std::string claimant;
    Claim answer;  // for claims
  };
  // The steps share one state, so their order matters. A holds c1, may claim it again, and is
  // named to B as the holder. B's release of c1 changes nothing, which the next claim shows; after
  // A's own release B gets it. Empty strings are an ordinary id and claimant.
  const std::vector<Step> steps = {
      {true, "c1", "A", {true, "A"}},  {true, "c1", "B", {false, "A"}}, {true, "c1", "A", {true, "A"}},
      {false, "c1", "B", {}},          {true, "c1", "B", {false, "A"}}, {true, "c2", "B", {true, "B"}},
      {false, "c1", "A", {}},          {true, "c1", "B", {true, "B"}},  {false, "nobody", "A", {}},
      {true, "", "", {true, ""}},
  };
  for (const auto& step : steps) {
    if (step.claim) {
      EXPECT_EQ(ask(daemon::ClaimSchedulersRequest{step.id, step.claimant}), daemon::RespBody(step.answer))
          << step.id << " " << step.claimant;
    } else {
      // The reply is the same whether or not the release took effect, so only a later claim can
      // tell.
      EXPECT_EQ(ask(daemon::ReleaseSchedulersRequest{step.id, step.claimant}),
                daemon::RespBody(daemon::SchedulersReleasedReply{}));
    }
  }
}

}  // namespace
}  // namespace corvane::daemon_server
