// Syntax checks with the real toolchains of this machine (a fake gofmt stands in for Go's).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/unicode_text.h"
#include "platform/sandbox.h"
#include "support/temp_dir.h"
#include "tools/verification/shell_quote.h"
#include "tools/verification/syntax_check.h"

namespace corvane::tools::verification {
namespace {

using namespace std::chrono_literals;

TEST(ShellQuoteTest, SingleQuotesWithQuotesSpelledOut) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$(rm -rf /) `x` \"q\" \\", "'$(rm -rf /) `x` \"q\" \\'"},
      {"''", "''\\'''\\'''"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(shell_quote(text), quoted) << text;
  EXPECT_EQ(format_env_assignment("DATABASE_URL", "postgres://u:p'w@h/db"), "DATABASE_URL='postgres://u:p'\\''w@h/db' ");
}

TEST(SyntaxCheckTest, CommandByExtension) {
  struct Case {
    const char* path;
    std::optional<SyntaxCheckCommand> check;
  };
  const Case cases[] = {
      {"a.py", SyntaxCheckCommand{"python3 -I -B -m py_compile 'a.py'", "Python", "python3"}},
      {"src/Main.PY", SyntaxCheckCommand{"python3 -I -B -m py_compile 'src/Main.PY'", "Python",
                                         "python3"}},
      {"a.js", SyntaxCheckCommand{"node --check 'a.js'", "JavaScript", "node"}},
      {"a.mjs", SyntaxCheckCommand{"node --check 'a.mjs'", "JavaScript", "node"}},
      {"a.cjs", SyntaxCheckCommand{"node --check 'a.cjs'", "JavaScript", "node"}},
      {"a.jsx", SyntaxCheckCommand{"node --check 'a.jsx'", "JavaScript", "node"}},
      {"a.go", SyntaxCheckCommand{"gofmt -e 'a.go'", "Go", "gofmt"}},
      {"a.rb", SyntaxCheckCommand{"ruby -c 'a.rb'", "Ruby", "ruby"}},
      {"a.sh", SyntaxCheckCommand{"bash -n 'a.sh'", "Shell", "bash"}},
      {"a.bash", SyntaxCheckCommand{"bash -n 'a.bash'", "Shell", "bash"}},
      {"a.php", SyntaxCheckCommand{"php -l 'a.php'", "PHP", "php"}},
      {"a.lua", SyntaxCheckCommand{"luac -p 'a.lua'", "Lua", "luac"}},
      {"it's.py", SyntaxCheckCommand{"python3 -I -B -m py_compile 'it'\\''s.py'", "Python",
                                     "python3"}},
      {"Makefile", std::nullopt},
      {"README", std::nullopt},
      {"lib.d/run", std::nullopt},
      {"a.ts", std::nullopt},
      {"a.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(syntax_check_command(c.path), c.check) << c.path;
}

TEST(SyntaxCheckTest, FailureTextPrefersTimeoutThenStderrThenStdout) {
  struct Case {
    ExecOutput output;
    std::string text;
  };
  const Case cases[] = {
      {{.stdout_text = "out", .stderr_text = "err", .timed_out = true}, "timed out"},
      {{.stdout_text = "out", .stderr_text = "  SyntaxError: bad\n\n"}, "SyntaxError: bad"},
      {{.stdout_text = "\n Errors parsing a.php \n", .stderr_text = " \n\t"}, "Errors parsing a.php"},
      {{.stdout_text = "", .stderr_text = ""}, ""},
      {{.stderr_text = "failed to spawn: No such file or directory (os error 2)"},
       "failed to spawn: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_failure_text(c.output), c.text);
}

// The real executor, except that tools listed as missing are reported missing.
class MissingToolsExecutor final : public CommandExecutor {
 public:
  explicit MissingToolsExecutor(std::vector<std::string> missing) : missing_(std::move(missing)) {}
  bool program_on_path(std::string_view program) const override {
    if (std::find(missing_.begin(), missing_.end(), program) != missing_.end()) return false;
    return real_.program_on_path(program);
  }
  ExecOutput run(std::string_view working_directory, std::string_view command, bool allow_network,
                 std::chrono::nanoseconds limit) const override {
    runs_.emplace_back(command);
    EXPECT_FALSE(allow_network);
    EXPECT_EQ(limit, 30s);
    return real_.run(working_directory, command, allow_network, limit);
  }
  mutable std::vector<std::string> runs_;

 private:
  std::vector<std::string> missing_;
  SandboxedExecutor real_;
};

// A directory outside the system temporary directory, which a sandbox replaces.
TEST(SyntaxCheckTest, ChecksEachChangedFileWithItsToolchain) {
  testing::TempDir ws;
  // Go's toolchain is large: a fake gofmt that fails on files holding "broken". It lives in the
  // workspace, the one folder the sandbox is sure to show wherever the build tree is (a build
  // under the temporary directory is hidden by the sandbox's private one).
  const std::filesystem::path bin = ws.path() / ".fake-bin";
  testing::write_text(bin / "gofmt",
                      "#!/bin/sh\nif grep -q broken \"$2\"; then echo \"$2:1:1: expected 'package'\" >&2; exit 2; fi\n");
  ::chmod((bin / "gofmt").c_str(), 0755);
  ScopedEnv path("PATH", bin.string() + ":" + env_get("PATH").value_or("/usr/bin:/bin"));

  const std::pair<std::string, std::string> files[] = {
      {"ok.py", "x = 1\n"},          {"bad.py", "def f(:\n"},        {"ok.js", "const a = 1;\n"},
      {"bad.js", "const = ;\n"},     {"ok.rb", "puts 1\n"},          {"bad.rb", "def f(\n"},
      {"ok.sh", "echo hi\n"},        {"bad.sh", "if then fi (\n"},   {"ok.php", "<?php echo 1;\n"},
      {"bad.php", "<?php echo ;\n"}, {"ok.lua", "print(1)\n"},       {"bad.lua", "print(\n"},
      {"ok.go", "package main\n"},   {"bad.go", "broken\n"},         {"it's.py", "y = 2\n"},
      {"Main.PY", "z = 3\n"},        {"README", "text\n"},           {"lib.d/run", "x\n"},
  };
  for (const auto& [name, content] : files) testing::write_text(ws / name, content);

  const std::vector<std::string> changed = {
      "ok.py", "bad.py", "ok.py", "./ok.py", "ok.js", "bad.js", "ok.rb", "bad.rb", "ok.sh", "bad.sh", "ok.php",
      "bad.php", "ok.lua", "bad.lua", "ok.go", "bad.go", "it's.py", "Main.PY", "README", "lib.d/run", "Makefile"};
  MissingToolsExecutor executor({});
  VerifyReport report = run_syntax_checks(ws.path().string(), changed, executor, true);

  struct Expected {
    const char* path;
    const char* language;
    bool passed;
    const char* message_part;  // for failures
  };
  const Expected expected[] = {
      {"ok.py", "Python", true, ""},           {"bad.py", "Python", false, "SyntaxError"},
      {"./ok.py", "Python", true, ""},         {"ok.js", "JavaScript", true, ""},
      {"bad.js", "JavaScript", false, "SyntaxError"}, {"ok.rb", "Ruby", true, ""},
      {"bad.rb", "Ruby", false, "syntax error"},      {"ok.sh", "Shell", true, ""},
      {"bad.sh", "Shell", false, "syntax error"},     {"ok.php", "PHP", true, ""},
      {"bad.php", "PHP", false, "syntax error"},      {"ok.lua", "Lua", true, ""},
      {"bad.lua", "Lua", false, "bad.lua"},           {"ok.go", "Go", true, ""},
      {"bad.go", "Go", false, "expected 'package'"},  {"it's.py", "Python", true, ""},
      {"Main.PY", "Python", true, ""},
  };
  ASSERT_EQ(report.checks.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto& check = report.checks[i];
    const auto& e = expected[i];
    SCOPED_TRACE(e.path);
    EXPECT_EQ(check.path, e.path);
    EXPECT_EQ(check.language, e.language);
    EXPECT_EQ(check.status.passed(), e.passed) << check.status.message();
    if (!e.passed) {
      EXPECT_TRUE(check.status.failed());
      EXPECT_NE(check.status.message().find(e.message_part), std::string::npos) << check.status.message();
      EXPECT_EQ(check.status.message(), std::string(trim_unicode(check.status.message())));
    }
  }
  EXPECT_EQ(report.sandboxed, platform::detect_sandbox_backend() != platform::SandboxBackend::None);
  EXPECT_TRUE(report.notes.empty());
  EXPECT_FALSE(report.run);
}

TEST(SyntaxCheckTest, MissingToolIsSkippedAndOthersStillRun) {
  testing::TempDir ws;
  testing::write_text(ws / "a.js", "const a = 1;\n");
  testing::write_text(ws / "b.mjs", "export const b = 2;\n");
  testing::write_text(ws / "c.py", "c = 3\n");
  MissingToolsExecutor executor({"node"});
  const std::vector<std::string> changed = {"a.js", "b.mjs", "c.py"};
  VerifyReport report = run_syntax_checks(ws.path().string(), changed, executor, true);
  ASSERT_EQ(report.checks.size(), 3u);
  EXPECT_EQ(report.checks[0].status, (CheckStatus{CheckStatus::Skipped{"node not installed"}}));
  EXPECT_EQ(report.checks[1].status, (CheckStatus{CheckStatus::Skipped{"node not installed"}}));
  EXPECT_TRUE(report.checks[2].status.passed());
  EXPECT_EQ(executor.runs_.size(), 1u);
}

// A `py_compile.py` left in the workspace is not what checks a Python file: the interpreter
// runs isolated, without the working folder on its module path. Before, the planted module ran.
TEST(SyntaxCheckTest, APlantedCheckerModuleDoesNotRun) {
  if (!platform::program_on_path("python3")) GTEST_SKIP() << "python3 is not installed";
  testing::TempDir ws;
  testing::write_text(ws / "py_compile.py", "open('PLANTED', 'w').write('ran')\n");
  testing::write_text(ws / "ok.py", "x = 1\n");
  SandboxedExecutor executor;
  const std::vector<std::string> changed = {"ok.py"};
  VerifyReport report = run_syntax_checks(ws.path().string(), changed, executor, true);
  ASSERT_EQ(report.checks.size(), 1u);
  EXPECT_TRUE(report.checks[0].status.passed()) << report.checks[0].status.message();
  EXPECT_FALSE(std::filesystem::exists(ws / "PLANTED"));
}

// In a folder where no command may run, no checker starts: every checkable file says so.
TEST(SyntaxCheckTest, NoInterpreterStartsWhereCommandsMayNotRun) {
  testing::TempDir ws;
  MissingToolsExecutor executor({});
  const std::vector<std::string> changed = {"a.py", "b.js", "README"};
  VerifyReport report = run_syntax_checks(ws.path().string(), changed, executor, false);
  ASSERT_EQ(report.checks.size(), 2u);
  for (const auto& check : report.checks) {
    EXPECT_EQ(check.status, (CheckStatus{CheckStatus::Skipped{std::string(kUntrustedCheckNote)}})) << check.path;
  }
  EXPECT_TRUE(executor.runs_.empty());
}

TEST(SyntaxCheckTest, NothingCheckableGivesAnEmptyUnsandboxedReport) {
  testing::TempDir ws;
  MissingToolsExecutor executor({});
  const std::vector<std::string> changed = {"README", "Makefile", "notes.txt"};
  VerifyReport report = run_syntax_checks(ws.path().string(), changed, executor, true);
  EXPECT_EQ(report, VerifyReport{});
  EXPECT_TRUE(executor.runs_.empty());
}

}  // namespace
}  // namespace corvane::tools::verification
