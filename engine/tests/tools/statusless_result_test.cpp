#include "tools/statusless_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::tools {
namespace {

// A result without a status is read against the tool runtime's own failure forms only: words
// a read, a search or a command returned further into the text never count.
TEST(StatuslessResult, OnlyTheRuntimesOwnFailureFormsFail) {
  struct Row {
    std::string tool;
    std::string text;
    ActionStatus status;
  };
  constexpr auto ok = ActionStatus::Ok, failed = ActionStatus::Failed, denied = ActionStatus::Denied;
  const std::vector<Row> rows = {
      // Content that mentions every kind of failure words reads as read.
      {"read_file", "log: read error at 12\nunknown tool 'x'\ndenied: no\nneeds approval\nneeds-approval: y", ok},
      {"read_file", "secret-denied: z; not authorized via gateway; circuit open; worker failed: w", ok},
      {"grep", "src/a.c:3: // blocked: the shell error path\nsrc/b.c:9: denied by user", ok},
      {"shell", "printed read error: nothing\n\n[exit 0]", ok},
      {"read_file", "", ok},
      // The runtime's own forms.
      {"read_file", "denied: path escapes the working directory", denied},
      {"write_file", "denied: .git/config lies in the workspace's .git folder, which file tools do not change", denied},
      {"write_file", "denied: this directory isn't trusted \xe2\x80\x94 'write_file' (a mutating action) is unavailable",
       denied},
      {"read_file", "read error: no such file", failed},
      {"write_file", "write error: disk full", failed},
      {"edit", "The SEARCH block did not match anything in `a.c`.", failed},
      {"delete_file", "delete error: No such file or directory", failed},
      {"grep", "grep: invalid regex: missing )", failed},
      {"glob", "glob needs a \"pattern\" (e.g. \"**/*.rs\").", failed},
      {"nope", "unknown tool 'nope'", failed},
      {"shell", "shell disabled \xe2\x80\x94 command execution is unavailable", failed},
      // A command that ran did what the tool was asked, whatever its exit code.
      {"shell", "some output\n[stderr] boom\n[exit 2]", ok},
      {"shell", "\n[exit -1]", ok},
      {"check", "$ pytest\n3 failed, 9 passed\n[exit 1]", ok},
      {"shell", "partial\n[timed out after 5 s \xe2\x80\x94 the command and everything it started were killed]\n[exit -1]",
       failed},
      {"check", "$ make\nshell disabled \xe2\x80\x94 command execution is unavailable", failed},
      {"check", "$ make test\nall passed\n[exit 0]", ok},
      {"check", "$ make\n[timed out after 5 s \xe2\x80\x94 the command and everything it started were killed]\n[exit -1]",
       failed},
      // The worker road's failures, as a mission's outcome kept by an earlier release holds them.
      {"write_file", "worker failed: Error", failed},
      {"write_file", "circuit open", failed},
      // The closing exit line counts for a command only.
      {"read_file", "notes\n[exit 1]", ok},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(action_status_name(statusless_result_status(row.tool, row.text)), action_status_name(row.status))
        << row.tool << ": " << row.text;
    EXPECT_EQ(is_tool_failure_text(row.tool, row.text), row.status != ok) << row.tool << ": " << row.text;
  }
}

TEST(StatuslessResult, EveryFailureTextOfTheToolRuntimeCounts) {
  const std::vector<std::string> failures = {
      "denied: path escapes the working directory",
      "unknown tool 'frobnicate'",
      "read error: No such file or directory (os error 2)",
      "read error: file is 80 MB (over the 64 MB read limit) \xe2\x80\x94 too large to load",
      "write error: Permission denied (os error 13)",
      "edit error: `a.py` does not exist or isn't readable \xe2\x80\x94 use write_file to create it.",
      "edit write error: Read-only file system (os error 30)",
      "list error: Not a directory (os error 20)",
      "delete error: Directory not empty (os error 39)",
      "grep: invalid regex: missing )",
      "grep needs a \"pattern\" (a regular expression).",
      "glob needs a \"pattern\" (e.g. \"**/*.rs\").",
      "glob: bad pattern: pattern too large",
      "rank needs a \"query\" (free text to rank files by relevance).",
      "The SEARCH block matched 2 places in `a.py`. Add enough surrounding context to make the match unique.",
      "The SEARCH block did not match anything in `a.py`. The file may have changed, or the search text is wrong.",
      "shell disabled \xe2\x80\x94 command execution is unavailable in this session (this directory isn't trusted).",
      "empty command",
      "shell error: CORVANE_SANDBOX=workspace-write requested but no kernel sandbox is available",
      "no test/build command detected \xe2\x80\x94 pass {\"cmd\":\"...\"} (looked for Cargo.toml / package.json / "
      "pyproject / go.mod / Makefile).",
  };
  for (const auto& text : failures) {
    EXPECT_TRUE(is_tool_failure_text("read_file", text)) << text;
    EXPECT_TRUE(is_tool_failure_text("shell", text)) << text;
  }
}

TEST(StatuslessResult, SuccessesAndLookAlikesDoNot) {
  const std::vector<std::string> successes = {
      "",
      "wrote 12 bytes to a.py",
      "deleted build/",
      "edited `a.py` (3 \xe2\x86\x92 4 lines)",
      "no change: the replacement is identical for `a.py`.",
      "no matches for /TODO/",
      "DENIED: shouting is not a marker",
      "Shell Error in a heading",
      // A read of a file that merely contains the opening words of a failure.
      "notes:\ndelete error: seen once\nempty command\nrefused: nothing",
      "# The SEARCH block of this document",
      "$ \nempty command\n",
  };
  for (const auto& text : successes) EXPECT_FALSE(is_tool_failure_text("read_file", text)) << text;
}

}  // namespace
}  // namespace corvane::tools
