// The file-tool dispatcher: every tool's parameters, limits and texts, path confinement that
// touches nothing when it refuses, and files that are not regular.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/trust_store.h"
#include "core/json.h"
#include "core/seams.h"
#include "platform/sandbox.h"
#include "support/temp_workspace.h"
#include "telemetry/telemetry.h"
#include "tools/daemon_side/tool_table.h"

namespace corvane::tools::daemon_side {
namespace {

json::Value params(std::string_view text) { return json::Value::parse(text); }

// Every line ends in a newline, the last included, so expectations for paged reads have to drop
// that final newline.
std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Every path under the root with its kind and content, to show a refused call changed nothing.
std::string snapshot(const std::filesystem::path& root) {
  std::string out;
  // Directory links are listed but not entered by default, so a link to the outside folder adds
  // one entry here and the outside tree needs a snapshot of its own.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    out += entry.path().string();
    if (entry.is_regular_file()) out += "=" + testing::read_text(entry.path());
    out += "\n";
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so files written by one test are not seen by
// another, while rows within one test share a workspace and can affect later rows.
class DaemonToolTableTest : public ::testing::Test {
 protected:
  // Uses the overload without options, which returns the text alone; tests that check a status
  // pass DaemonToolOptions and get an ActionOutcome.
  std::string run(std::string_view tool, std::string_view json_params) {
    return dispatch_daemon_tool(ws_.path(), tool, params(json_params));
  }
  testing::TempWorkspace ws_;
  ScopedEnv sandbox_{"CORVANE_SANDBOX", "0"};
  // Lets shell and check run although the fixture does not add its workspace to the trust store;
  // with the variable unset, such a call answers "shell disabled", as TrustPerRunAndSuccess shows.
  ScopedEnv agent_shell_{"CORVANE_AGENT_SHELL", "1"};
};

TEST_F(DaemonToolTableTest, EdgeCasesOfEveryTool) {
  // Follows the ellipsis when an unpaged read is cut. big.txt has 5000 characters, so its first
  // 4000 come back, then "…", then this hint.
  const std::string hint = "\n… (truncated at 4000 chars; page the rest with {\"offset\":<line>,\"limit\":<n>})";
  ws_.file("big.txt", std::string(5000, 'x'));
  ws_.file("twelve.txt", numbered_lines(12));
  ws_.file("empty.txt", "");
  // A paged read is cut at a different point: of the 9000 y characters 8000 come back with "…" but
  // no hint, and the z line after them is dropped.
  ws_.file("long-lines.txt", std::string(9000, 'y') + "\nz\n");
  // Keeps the folder non-empty, so a delete without the recursive flag is refused with the
  // system's own error text.
  ws_.file("full/a.txt", "a");
  // The mixed case shows byte order: Beta.txt, Zeta/, alpha.txt, beta/. Capitals sort before small
  // letters, and folders are marked by a slash, not grouped.
  ws_.dir("list/Zeta");
  ws_.file("list/alpha.txt");
  ws_.file("list/Beta.txt");
  ws_.dir("list/beta");
  // The spaces after needle 2 are there to show that grep trims the end of the line it reports.
  ws_.file("grep/one.txt", "needle 1\nhay\nneedle 2   \n");
  ws_.file("grep/two.md", "needle 3\n");

  struct Case {
    const char* tool;
    const char* params;
    std::string text;
  };
  const Case cases[] = {
      {"read_file", R"({"path":"big.txt"})", std::string(4000, 'x') + "…" + hint},
      {"read_file", R"({"path":"twelve.txt","offset":0,"limit":10})", numbered_lines(10).substr(0, numbered_lines(10).size() - 1)},
      {"read_file", R"({"path":"twelve.txt","offset":11})", "line 11\nline 12"},
      {"read_file", R"({"path":"twelve.txt","offset":20,"limit":2})", "(offset 20 is past end of file — 12 lines)"},
      {"read_file", R"({"path":"long-lines.txt","offset":1})", std::string(8000, 'y') + "…"},
      // An offset that is a string or negative counts as absent: the whole file.
      {"read_file", R"({"path":"twelve.txt","offset":"3"})", numbered_lines(12)},
      {"read_file", R"({"path":"twelve.txt","offset":-3})", numbered_lines(12)},
      {"read_file", R"({"path":"twelve.txt","limit":0})", ""},
      {"read_file", R"({"path":"empty.txt","limit":5})", "(offset 0 is past end of file — 0 lines)"},
      {"read_file", R"({"path":"empty.txt"})", ""},
      {"read_file", R"({"path":"missing.txt"})", "read error: No such file or directory (os error 2)"},
      {"read_file", R"({"path":"list"})", "read error: Is a directory (os error 21)"},
      {"read_file", R"({"path":"../outside.txt"})", "denied: path escapes the working directory"},
      {"write_file", R"({"path":"new/deep/file.txt"})", "wrote 0 bytes to new/deep/file.txt"},
      {"write_file", R"({"path":"w.txt","content":"héllo"})", "wrote 6 bytes to w.txt"},
      {"delete_file", R"({"path":"full"})", "delete error: Directory not empty (os error 39)"},
      {"delete_file", R"({"path":"nothing-here"})", "delete error: No such file or directory (os error 2)"},
      {"list_dir", R"({"path":"list"})", "Beta.txt\nZeta/\nalpha.txt\nbeta/"},
      {"list_dir", R"({"path":"nope"})", "list error: No such file or directory (os error 2)"},
      {"list_dir", R"({"path":"list/Zeta"})", ""},
      // "pattern" is present but not a string: "query" is not consulted.
      {"grep", R"({"pattern":5,"query":"needle"})", "grep needs a \"pattern\" (a regular expression)."},
      {"grep", R"({"pattern":"   "})", "grep needs a \"pattern\" (a regular expression)."},
      {"search", R"({"query":"needle","path":"grep","max":0})", "no matches for /needle/"},
      {"grep", R"({"pattern":"(abc"})", "grep: invalid regex: missing ): (abc"},
      {"grep", R"({"regex":"needle","path":"grep","max":2})",
       "grep/one.txt:1:needle 1\ngrep/one.txt:3:needle 2\n… (truncated at 2 matches)"},
      {"grep", R"({"pattern":"needle","path":"grep","glob":"**/*.md"})", "grep/two.md:1:needle 3"},
      {"grep", R"({"pattern":"needle","path":"grep/two.md"})", "grep/two.md:1:needle 3"},
      {"grep", R"({"pattern":"needle","path":"../x"})", "denied: path escapes the working directory"},
      {"check", R"({"cmd":""})", "$ \nempty command"},
      {"check", R"({"cmd":"echo checked"})", "$ echo checked\nchecked\n\n[exit 0]"},
      {"check", R"({})",
       "no test/build command detected — pass {\"cmd\":\"...\"} (looked for Cargo.toml / package.json / pyproject / "
       "go.mod / Makefile)."},
      {"shell", R"({"cmd":"printf hi"})", "hi\n[exit 0]"},
      {"shell", R"({"cmd":7})", "empty command"},
      {"edit_file", R"({"path":"missing.txt","search":"a","replace":"b"})",
       "edit error: `missing.txt` does not exist or isn't readable — use write_file to create it."},
      {"Read_File", R"({"path":"big.txt"})", "unknown tool 'Read_File'"},
      {"cat", R"({})", "unknown tool 'cat'"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.tool, c.params), c.text) << c.tool << " " << c.params;
  EXPECT_EQ(testing::read_text(ws_.root() / "w.txt"), "héllo");
}

// A glob can be unusable because it is far too long or because it is not a string. Either way grep
// acts as if none was given: the .md file is reported beside the .txt file and no error text
// appears.
TEST_F(DaemonToolTableTest, GlobThatDoesNotCompileFiltersNothing) {
  ws_.file("a.txt", "needle\n");
  ws_.file("b.md", "needle\n");
  for (const json::Value& glob : {json::Value(std::string(300000, '?')), json::Value(5)}) {
    json::Value p = {{"pattern", "needle"}, {"glob", glob}};
    EXPECT_EQ(dispatch_daemon_tool(ws_.path(), "grep", p), "a.txt:1:needle\nb.md:1:needle");
  }
}

// An array or a bare string has no fields to look up, so the tools answer as they do when the
// required field is absent. In particular the string "ls" is not taken as the command itself.
TEST_F(DaemonToolTableTest, ParamsThatAreNotAnObjectReadAsMissing) {
  EXPECT_EQ(dispatch_daemon_tool(ws_.path(), "grep", json::Value::array({"needle"})),
            "grep needs a \"pattern\" (a regular expression).");
  EXPECT_EQ(dispatch_daemon_tool(ws_.path(), "shell", json::Value("ls")), "empty command");
}

// The limit is inclusive: 64 * 1024 * 1024 = 67,108,864 bytes is still read and one byte more is
// refused. The refusal shows whole megabytes, which is why it names 64 MB for both the file and
// the limit.
TEST_F(DaemonToolTableTest, ReadLimitIs64MiBOnSparseFiles) {
  // Sparse files have the full size without taking that much disk space; the part after "head" is
  // a hole that reads as zeros.
  ws_.sparse_file("exact.bin", 64ull * 1024 * 1024, "head");
  ws_.sparse_file("over.bin", 64ull * 1024 * 1024 + 1, "head");
  std::string exact = run("read_file", R"({"path":"exact.bin","limit":1})");
  EXPECT_EQ(exact.substr(0, 4), "head");
  EXPECT_EQ(run("read_file", R"({"path":"over.bin"})"),
            "read error: file is 64 MB (over the 64 MB read limit) — too large to load; page it with "
            "{\"offset\":<line>,\"limit\":<n>} or process it with a command.");
}

TEST_F(DaemonToolTableTest, RefusedPathsLeaveTheTreeUnchanged) {
  ws_.file("keep/a.txt", "a");
  testing::write_text(ws_.outside() / "victim.txt", "outside");
  // A link that sits inside the root but leads out of it: paths through it look harmless as text,
  // so the tools have to resolve them to refuse.
  ws_.link("out", ws_.outside());
  const std::string before = snapshot(ws_.root()) + snapshot(ws_.outside());
  const std::string outside_file = (ws_.outside() / "victim.txt").string();
  struct Case {
    const char* tool;
    std::string params;
  };
  // Escapes by a parent step, through a link, and by an absolute path. The row for
  // out/new/dir/f.txt would also need folders created, so it shows that the refusal comes before
  // any parent is made.
  const Case cases[] = {
      {"write_file", R"({"path":"../victim.txt","content":"x"})"},
      {"write_file", R"({"path":"out/victim.txt","content":"x"})"},
      {"write_file", R"({"path":"out/new/dir/f.txt","content":"x"})"},
      {"delete_file", R"({"path":"../)" + ws_.outside().filename().string() + R"(","recursive":true})"},
      {"delete_file", R"({"path":")" + outside_file + R"("})"},
      {"edit", R"({"path":"out/victim.txt","search":"outside","replace":"x"})"},
      {"list_dir", R"({"path":"out"})"},
      {"read_file", R"({"path":"out/victim.txt"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.tool, c.params), "denied: path escapes the working directory") << c.params;
  }
  EXPECT_EQ(snapshot(ws_.root()) + snapshot(ws_.outside()), before);
}

// A planted hook or `core.fsmonitor` line in .git would run on the host at the user's next git
// command, and approvals or hooks written into .corvane would let the agent approve itself: file
// tools leave both folders as the sandbox does, whatever spelling or link leads there (missing
// or present), and say what the shell's read-only mount says.
TEST_F(DaemonToolTableTest, ProtectedFoldersAreNeverChanged) {
  ws_.file(".git/config", "[core]\n");
  ws_.file(".git/hooks/keep", "k");
  // Two aliases: g leads to a folder that exists, while c dangles because .corvane is not there
  // until later in this test. Both must be refused, so the check cannot depend on the target being
  // present.
  ws_.link("g", ws_.root() / ".git");
  ws_.link("c", ws_.root() / ".corvane");
  const std::string before = snapshot(ws_.root());
  struct Case {
    const char* tool;
    std::string params;
    std::string path;
  };
  // src does not exist here, yet src/../.git/x is still recognised as leading into .git. Deleting
  // the folder itself and writing to the bare name .corvane are refused too, not just changes to
  // files inside. The reply repeats the caller's spelling, such as g/config.
  const Case cases[] = {
      {"write_file", R"({"path":".git/config","content":"[core]\nfsmonitor = sh x"})", ".git/config"},
      {"write_file", R"({"path":".git/hooks/pre-commit","content":"x"})", ".git/hooks/pre-commit"},
      {"write_file", R"({"path":"src/../.git/x","content":"x"})", "src/../.git/x"},
      {"write_file", R"({"path":"g/config","content":"x"})", "g/config"},
      {"edit_file", R"({"path":".git/config","search":"[core]","replace":"[x]"})", ".git/config"},
      {"delete_file", R"({"path":".git/hooks/keep"})", ".git/hooks/keep"},
      {"delete_file", R"({"path":".git","recursive":true})", ".git"},
      {"write_file", R"({"path":".corvane/allow.json","content":"{\"allow\":[\"*\"]}"})", ".corvane/allow.json"},
      {"write_file", R"({"path":".corvane/hooks.toml","content":"x"})", ".corvane/hooks.toml"},
      {"write_file", R"({"path":"./.corvane","content":"x"})", "./.corvane"},
      {"write_file", R"({"path":"c/allow.json","content":"x"})", "c/allow.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.tool, c.params), "denied: " + c.path + ": Read-only file system") << c.params;
  }
  EXPECT_EQ(snapshot(ws_.root()), before);
  // With the folder present its files are refused the same way.
  ws_.file(".corvane/hooks.toml", "[hooks]\n");
  const std::string with_corvane = snapshot(ws_.root());
  EXPECT_EQ(run("edit_file", R"({"path":".corvane/hooks.toml","search":"[hooks]","replace":"x"})"),
            "denied: .corvane/hooks.toml: Read-only file system");
  EXPECT_EQ(run("delete_file", R"({"path":".corvane","recursive":true})"), "denied: .corvane: Read-only file system");
  EXPECT_EQ(snapshot(ws_.root()), with_corvane);
  // Names that only look alike are ordinary files.
  EXPECT_EQ(run("write_file", R"({"path":".gitignore","content":"x"})"), "wrote 1 bytes to .gitignore");
  // Here the protected name ends the component, while in .gitignore it starts one; neither may
  // match, so only whole components count.
  EXPECT_EQ(run("write_file", R"({"path":"a.git/x","content":"x"})"), "wrote 1 bytes to a.git/x");
  EXPECT_EQ(run("write_file", R"({"path":".corvanerc","content":"x"})"), "wrote 1 bytes to .corvanerc");
}

TEST_F(DaemonToolTableTest, WritesCountLinesAndDeletesWhatTheyAreAskedTo) {
  // The counter may already hold earlier writes, so the test compares the difference and not the
  // total.
  const auto before = telemetry::load_lines_written();
  EXPECT_EQ(run("write_file", R"({"path":"a.txt","content":"one\ntwo\nthree"})"), "wrote 13 bytes to a.txt");
  EXPECT_EQ(run("write_file", R"({"path":"b.txt"})"), "wrote 0 bytes to b.txt");
  EXPECT_EQ(run("write_file", R"({"path":"c.txt","content":"x\n\n"})"), "wrote 3 bytes to c.txt");
  // An unterminated last line counts, so the first write adds 3 lines with only two newlines.
  // Missing content adds 0, and "x\n\n" adds 2, the empty line included.
  EXPECT_EQ(telemetry::load_lines_written(), before + 3 + 0 + 2);

  ws_.file("tree/sub/f.txt", "f");
  ws_.dir("empty-dir");
  ws_.link("dir-link", ws_.root() / "tree");
  EXPECT_EQ(run("delete_file", R"({"path":"empty-dir"})"), "deleted empty-dir");
  // Has to run while tree still exists, or the check that the target survives would prove nothing.
  // The recursive flag is set to show that it does not reach through the link.
  EXPECT_EQ(run("delete_file", R"({"path":"dir-link","recursive":true})"), "deleted dir-link");
  EXPECT_TRUE(std::filesystem::exists(ws_.root() / "tree" / "sub" / "f.txt"));  // a link goes, not its target
  EXPECT_EQ(run("delete_file", R"({"path":"tree","recursive":true})"), "deleted tree");
  EXPECT_EQ(run("delete_file", R"({"path":"a.txt"})"), "deleted a.txt");
  EXPECT_FALSE(std::filesystem::exists(ws_.root() / "tree"));
  EXPECT_FALSE(std::filesystem::exists(ws_.root() / "a.txt"));
}

TEST_F(DaemonToolTableTest, PipesAndDevicesAreNeverOpenedForReading) {
  ws_.file("plain.txt", "needle\n");
  ASSERT_EQ(::mkfifo((ws_.root() / "pipe").c_str(), 0644), 0);
  // With no writer, opening the pipe for reading would block the turn.
  EXPECT_EQ(run("read_file", R"({"path":"pipe"})"), "read error: not a regular file");
  EXPECT_EQ(run("edit", R"({"path":"pipe","search":"a","replace":"b"})"),
            "edit error: `pipe` does not exist or isn't readable — use write_file to create it.");
  // Without a path grep walks the workspace and has to pass over the pipe; the next call names the
  // pipe directly and still gets an ordinary no-match answer.
  EXPECT_EQ(run("grep", R"({"pattern":"needle"})"), "plain.txt:1:needle");
  EXPECT_EQ(run("grep", R"({"pattern":"needle","path":"pipe"})"), "no matches for /needle/");
  EXPECT_EQ(run("list_dir", "{}"), "pipe\nplain.txt");
  // With / as the working directory, dev/zero passes path confinement, so the file type alone
  // decides. Reading it would not finish, as the device has no end of file.
  EXPECT_EQ(dispatch_daemon_tool("/", "read_file", params(R"({"path":"dev/zero"})")), "read error: not a regular file");
}

TEST_F(DaemonToolTableTest, GlobAndRankAreHandedTheirParams) {
  ws_.file("src/a.rs", "fn parse_json() {}\n");
  ws_.file("src/b.txt", "other words\n");
  EXPECT_EQ(run("glob", R"({"pattern":"**/*.rs"})"), "src/a.rs");
  EXPECT_TRUE(run("rank", R"({"query":"parse_json"})").starts_with("src/a.rs  ("));
}

TEST_F(DaemonToolTableTest, CheckRunsTheDetectedCommand) {
  ws_.file("Makefile", "test:\n\t@echo made\n");
  // The reply is the command line, the output with its own newline, then another newline and the
  // exit mark, which makes the blank line. Output without a final newline, as from printf hi,
  // shows no blank line.
  EXPECT_EQ(run("check", "{}"), "$ make test\nmade\n\n[exit 0]");
}

// The status beside the text comes from the tool itself: a file whose contents read like a
// failure reads as a success, every failure text is a failure, and "nothing found" is an answer.
TEST_F(DaemonToolTableTest, StatusIsTheToolsOwnNotTheTextsWords) {
  // Both lines begin like real failure replies, so a status guessed from the text would come out
  // wrong.
  ws_.file("notes.txt", "read error: this line is only text\ndenied: so is this");
  ws_.file("code.c", "int a;\n");
  struct Case {
    std::string tool;
    std::string params;
    ActionStatus status;
  };
  constexpr auto ok = ActionStatus::Ok, failed = ActionStatus::Failed, denied = ActionStatus::Denied;
  ws_.dir(".git");
  // The rows depend on their order: the first edit turns int a; into int b;, and the later row
  // that replaces int b; with itself needs that text. Such an edit without effect is Ok, as are an
  // offset past the end and a search without matches. Missing parameters, a bad pattern and a
  // blank command are Failed; in this table Denied stands for refused paths alone.
  const std::vector<Case> cases = {
      {"read_file", R"({"path":"notes.txt"})", ok},
      {"read_file", R"({"path":"missing.txt"})", failed},
      {"read_file", R"({"path":"../outside.txt"})", denied},
      {"read_file", R"({"path":"notes.txt","offset":40})", ok},
      {"write_file", R"({"path":"new/a.txt","content":"x"})", ok},
      {"write_file", R"({"path":".git/config","content":"x"})", denied},
      {"edit", R"({"path":"code.c","search":"int a;","replace":"int b;"})", ok},
      {"edit", R"({"path":"code.c","search":"absent","replace":"x"})", failed},
      {"edit", R"({"path":"code.c","search":"int b;","replace":"int b;"})", ok},
      {"edit", R"({"path":"../code.c","search":"a","replace":"b"})", denied},
      {"delete_file", R"({"path":"gone.txt"})", failed},
      {"list_dir", R"({"path":"."})", ok},
      {"list_dir", R"({"path":"nowhere"})", failed},
      {"grep", R"({"pattern":"read error"})", ok},
      {"grep", R"({"pattern":"absent-words"})", ok},
      {"grep", R"({"pattern":"("})", failed},
      {"glob", R"({"pattern":"*.none"})", ok},
      {"glob", R"({})", failed},
      {"rank", R"({"query":"line"})", ok},
      {"rank", R"({})", failed},
      {"shell", R"({"cmd":"  "})", failed},
      {"no_such_tool", R"({})", failed},
  };
  for (const auto& c : cases) {
    const json::Value p = params(c.params);
    ActionOutcome outcome = dispatch_daemon_tool(ws_.path(), c.tool, p, DaemonToolOptions{});
    EXPECT_EQ(action_status_name(outcome.status), action_status_name(c.status))
        << c.tool << " " << c.params << " -> " << outcome.text;
  }
  ActionOutcome read = dispatch_daemon_tool(ws_.path(), "read_file", params(R"({"path":"notes.txt"})"), DaemonToolOptions{});
  EXPECT_EQ(read, action_ok("read error: this line is only text\ndenied: so is this"));
  // Ties the two overloads together: the text must be the same with and without options.
  EXPECT_EQ(dispatch_daemon_tool(ws_.path(), "read_file", params(R"({"path":"missing.txt"})"), DaemonToolOptions{}).text,
            run("read_file", R"({"path":"missing.txt"})"));
}

// The shell of a trusted workspace under the real bubblewrap, with the sandbox left to its
// default.
TEST(FsToolsShellTest, DefaultSandboxKeepsGitReadOnlyAndWritesTheWorkspace) {
  if (platform::detect_sandbox_backend() != platform::SandboxBackend::Bubblewrap) {
    GTEST_SKIP() << "bubblewrap is missing or fails its probe on this machine";
  }
  testing::TempWorkspace ws;
  // Must exist beforehand: otherwise touch would fail because the folder is missing, not because
  // it is read-only.
  ws.dir(".git");
  config::TrustStore store = config::load_trust_store();
  config::add_trusted_dir(store, ws.path());
  // Saved before the call, because the overload without options is given no trust answer and
  // depends on the stored one.
  ASSERT_TRUE(config::save_trust_store(store));
  ScopedEnv sandbox("CORVANE_SANDBOX", std::nullopt);
  ScopedEnv agent_shell("CORVANE_AGENT_SHELL", std::nullopt);
  // The semicolon lets echo run after touch has failed, so the last status, and with it the exit
  // mark, is 0.
  std::string text = dispatch_daemon_tool(ws.path(), "shell", params(R"({"cmd":"touch .git/x; echo ok > a.txt"})"));
  auto stderr_at = text.find("[stderr] ");
  ASSERT_NE(stderr_at, std::string::npos) << text;
  EXPECT_NE(text.find("'.git/x': Read-only file system", stderr_at), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("[exit 0]")) << text;
  EXPECT_TRUE(std::filesystem::exists(ws.root() / "a.txt"));
}

// The per-run form: the caller's trust answer stands in for the trust store, and the outcome
// says whether the run succeeded.
TEST(FsToolsOutcome, TrustPerRunAndSuccess) {
  testing::TempWorkspace ws;
  ws.file("a.txt", "alpha\n");
  ScopedEnv sandbox("CORVANE_SANDBOX", "0");
  // Left unset so that trust decides; the value 1 used by the fixture would let the shell run
  // without it.
  ScopedEnv agent_shell("CORVANE_AGENT_SHELL", std::nullopt);
  struct Row {
    std::string tool;
    std::string params;
    std::optional<bool> trusted;
    std::string text_start;
    bool succeeded;
  };
  // Trust affects shell and check here, while read_file works with false. check prints its command
  // line before the refusal, so its text starts with "$ true" even when nothing ran.
  const std::vector<Row> rows = {
      {"shell", R"({"cmd":"echo hi"})", true, "hi\n\n[exit 0]", true},
      // A command that ran succeeded, whatever its exit code.
      {"shell", R"({"cmd":"exit 3"})", true, "\n[exit 3]", true},
      {"check", R"({"cmd":"false"})", true, "$ false\n\n[exit 1]", true},
      {"shell", R"({"cmd":"echo hi"})", false, "shell disabled", false},
      // None asks the trust store, which does not hold this folder.
      {"shell", R"({"cmd":"echo hi"})", std::nullopt, "shell disabled", false},
      {"check", R"({"cmd":"true"})", true, "$ true\n\n[exit 0]", true},
      {"check", R"({"cmd":"true"})", false, "$ true\nshell disabled", false},
      {"read_file", R"({"path":"a.txt"})", false, "alpha", true},
      {"read_file", R"({"path":"missing.txt"})", true, "read error", false},
      {"read_file", R"({"path":"../x"})", true, "denied:", false},
      {"grep", R"({})", true, "grep needs", false},
      {"nope", R"({})", true, "unknown tool 'nope'", false},
  };
  for (const auto& row : rows) {
    auto outcome = dispatch_daemon_tool(ws.path(), row.tool, params(row.params), DaemonToolOptions{row.trusted});
    EXPECT_EQ(outcome.text.substr(0, row.text_start.size()), row.text_start) << row.tool << " " << row.params;
    // succeeded() is false for a denied call as well as a failed one: the row for ../x is a
    // refusal and still counts as unsuccessful.
    EXPECT_EQ(outcome.succeeded(), row.succeeded) << row.tool << " " << row.params << ": " << outcome.text;
  }
}

}  // namespace
}  // namespace corvane::tools::daemon_side
