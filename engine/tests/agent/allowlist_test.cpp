/*
 * Pins down when a tool call may run without a prompt, from the built-in lists up to the final
 * verdict. The first tests put the read-class and shell-command checks through tables of near
 * misses, and another reads rule documents from strings. The rest write allow.json into the
 * workspace's .corvane directory, the engine home or both, then ask allowlist_verdict for Allow,
 * Ask or Blocked. The two files are separate rule sources, and their content at the moment of the
 * check decides. The user file lies outside the temporary workspace, so a test must remove it
 * before the next one runs.
 */
#include "agent/gates/allowlist.h"
#include "agent/gates/permission_gate.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "agent/tool_context.h"
#include "config/data_dirs.h"
#include "support/temp_dir.h"
#include "support/temp_workspace.h"

namespace corvane::agent {
namespace {

using corvane::testing::TempWorkspace;
using corvane::testing::write_text;

// Writes the user file in the test's engine home; removed again when the test ends.
class UserAllowFile {
 public:
  // The path is resolved once and kept, so the destructor removes the very file that was written
  // here.
  explicit UserAllowFile(const std::string& text) : path_(config::resolve_home_dir() / "allow.json") {
    write_text(path_, text);
  }
  // This also runs when a failed ASSERT leaves the test early, so a star rule from one test cannot
  // allow calls in the next.
  ~UserAllowFile() { std::filesystem::remove(path_); }

 private:
  std::filesystem::path path_;
};

TEST(AllowlistTest, ReadClassTools) {
  // Some entries match as prefixes that end in a dot: "file.read.x" and "search.web" pass because
  // of "file.read." and "search.".
  for (std::string_view tool : {"map", "grep", "glob", "rank", "search", "list_dir", "read_file", "file.list",
                                "file.read.", "file.read.x", "search.", "search.web"}) {
    EXPECT_TRUE(gates::is_read_class_tool(tool)) << tool;
  }
  // Near misses: "file.read" lacks the final dot, "search_x" continues with the wrong character,
  // and "Read_file" shows that case counts.
  for (std::string_view tool : {"file.read", "file.rea", "read", "Read_file", "shell", "write_file", "search_x"}) {
    EXPECT_FALSE(gates::is_read_class_tool(tool)) << tool;
  }
}

TEST(AllowlistTest, SafeShellCommands) {
  TempWorkspace workspace;
  workspace.file("src/a.txt", "a");
  // The link's name lies inside the workspace and its target outside. "cat out/secret" therefore
  // looks harmless as text and is refused only if links are resolved.
  workspace.link("out", workspace.outside());
  struct Case {
    std::string command;
    bool safe;
  };
  // A listed command is not enough; its arguments must pass too. In "src/../../secret" the first
  // ".." returns to the root and the second leaves it. Grouped short options count letter by
  // letter, so "tree -ao" is refused for its o and "date -us" for its s. A value after "=" is
  // checked as a path: "--file=src/a.txt" passes and "--file=/etc/shadow" does not. Add a row for
  // both outcomes when the rules change.
  const Case cases[] = {
      // The read-only list, with arguments inside the workspace.
      {"ls -la", true},
      {"grep -rn foo .", true},
      {"  pwd  ", true},
      {"cat src/a.txt", true},
      {"find . -name '*.py'", false},  // a quote
      {"find . -name x -type f", true},
      {"rg --glob=src/** needle", false},  // the shell expands the glob
      {"date -u", true},
      {"date -Iseconds", true},
      {"tree -L 2 src", true},
      {"head -n 5 src/a.txt", true},
      // Not on the list, or not spelled exactly.
      {"LS", false},
      {"git status", false},
      {"env", false},
      {"env rm -rf ~", false},
      {"", false},
      {"   ", false},
      // Metacharacters anywhere.
      {"ls; rm -rf x", false},
      {"ls && rm x", false},
      {"ls || rm x", false},
      {"cat a | sh", false},
      {"echo x > a", false},
      {"cat < a", false},
      {"echo `id`", false},
      {"echo $(id)", false},
      {"sleep 1 &", false},
      {"ls\nrm x", false},
      // Arguments that run a program or write a file.
      {"find . -delete", false},
      {"find . -exec rm {} +", false},
      {"find . -execdir rm {} +", false},
      {"find . -ok rm {} +", false},
      {"find . -okdir rm {} +", false},
      {"find . -fls list", false},
      {"find . -fprint list", false},
      {"find . -fprintf list %p", false},
      {"rg --pre cat x", false},
      {"rg --pre=cat x", false},
      {"tree -o listing", false},
      {"tree -ao listing", false},
      {"date -s 2020-01-01", false},
      {"date -us 2020-01-01", false},
      {"date --set=2020-01-01", false},
      {"date --set 2020-01-01", false},
      // Expansions and places outside the workspace.
      {"echo $HOME", false},
      {"cat ~/.ssh/id_rsa", false},
      {"cat \\x", false},
      {"cat /etc/passwd", false},
      {"cat ../secret", false},
      {"cat src/../../secret", false},
      {"cat out/secret", false},
      {"ls --color=~/x", false},
      {"grep --file=/etc/shadow x", false},
      {"grep --file=src/a.txt x", true},
      {"ls -la /", false},
      // Globs: `sh -c` expands them against planted file names such as `--pre=sh`.
      {"rg x *", false},
      {"cat src/?.txt", false},
      {"ls [ab]", false},
      {"grep -e [x] a", false},
      // Abbreviated long options and short spellings that run or write.
      {"date --se 2020-01-01", false},
      {"date --s=2020-01-01", false},
      {"date --se=2020-01-01", false},
      {"date --utc", true},
      {"rg --pr cat x", false},
      {"file -C -m magic", false},
      {"file -bC", false},
      {"file --comp", false},
      {"file -b src/a.txt", true},
      {"tree -Lo 2 listing", false},
      // Attached short values naming a place outside the workspace.
      {"grep -f/etc/shadow x", false},
      {"rg -f/etc/shadow x", false},
      {"grep -rf../secret x", false},
      {"grep -fpatterns.txt x", true},
      {"grep -fsrc/a.txt x", false},  // "/a.txt" could be the value of a letter before it
      {"head -n5 src/a.txt", true},
  };
  for (const Case& c : cases) {
    // The workspace root is passed in because relative arguments are judged against it.
    EXPECT_EQ(gates::is_safe_shell_command(c.command, workspace.root()), c.safe) << c.command;
  }
}

// Strict means that one bad rule rejects the whole document instead of being dropped, so a typing
// mistake cannot leave a half-read rule set in force.
TEST(AllowlistTest, DocumentReadsStrictly) {
  struct Case {
    std::string name;
    std::string text;
    // Two kinds of nothing: an empty vector expects a document that parses but holds no rules,
    // while nullopt expects parsing to fail.
    std::optional<std::vector<gates::AllowRule>> rules;
  };
  // The object form and the two-element array form give the same tool and pattern pair. Extra
  // members such as "note" or "other" are ignored, but a repeated "rules" member is an error.
  const Case cases[] = {
      {"object rules", R"({"rules":[{"tool":"shell","pattern":"npm test*","note":"x"}]})",
       std::vector<gates::AllowRule>{{"shell", "npm test*"}}},
      {"array rules", R"({"rules":[["write_file","src/*"],{"tool":"*","pattern":"*"}]})",
       std::vector<gates::AllowRule>{{"write_file", "src/*"}, {"*", "*"}}},
      {"no rules member", R"({"other":1})", std::vector<gates::AllowRule>{}},
      {"repeated rules", R"({"rules":[],"rules":[]})", std::nullopt},
      {"rule without pattern", R"({"rules":[{"tool":"shell"}]})", std::nullopt},
      {"pattern of the wrong type", R"({"rules":[{"tool":"shell","pattern":1}]})", std::nullopt},
      {"array rule of three", R"({"rules":[["shell","x","y"]]})", std::nullopt},
      {"not an object", R"([])", std::nullopt},
      {"not json", "rules", std::nullopt},
  };
  for (const Case& c : cases) {
    auto allowlist = gates::deserialize_allowlist(c.text);
    if (c.rules) {
      // This must be an ASSERT, since the next line reads through the result and a failed one has
      // no rules to compare.
      ASSERT_TRUE(allowlist.has_value()) << c.name << ": " << allowlist.error().message();
      EXPECT_EQ(allowlist->rules, *c.rules) << c.name;
    } else {
      EXPECT_FALSE(allowlist.has_value()) << c.name;
    }
  }
}

TEST(AllowlistTest, RulesMatchTheWholeArgumentsText) {
  TempWorkspace workspace;
  write_text(workspace.root() / ".corvane" / "allow.json", R"({"rules":[["shell","npm test*"]]})");
  // Mode is fixed to Ask and the workspace to trusted, so differences between these verdicts come
  // from the tool, its arguments and the rule files.
  auto verdict = [&](std::string_view tool, std::string_view args) {
    return gates::allowlist_verdict(tool, args, runtime::PermissionMode::Ask, true, workspace.root());
  };
  // The star takes " -- --watch". In the next line "npm run test" contains the same words but does
  // not start with "npm test", so no rule fits and the verdict falls back to Ask.
  EXPECT_EQ(verdict("shell", "npm test -- --watch"), gates::PermissionVerdict::Allow);
  EXPECT_EQ(verdict("shell", "npm run test"), gates::PermissionVerdict::Ask);
  // The text fits the pattern, but the rule names another tool; both halves must match.
  EXPECT_EQ(verdict("write_file", "npm test"), gates::PermissionVerdict::Ask);
  EXPECT_EQ(verdict("shell", "ls -la"), gates::PermissionVerdict::Allow);  // safe without a rule
  EXPECT_EQ(verdict("shell", "git status"), gates::PermissionVerdict::Ask);
  // cat is a listed command, yet its argument lies outside the workspace, so the built-in approval
  // does not apply and no rule covers it.
  EXPECT_EQ(verdict("shell", "cat /etc/passwd"), gates::PermissionVerdict::Ask);

  // A star rule allows every call of a trusted workspace.
  UserAllowFile everything(R"({"rules":[{"tool":"*","pattern":"*"}]})");
  // The project file has no rule for delete_file, so this Allow can only come from the user file.
  EXPECT_EQ(verdict("delete_file", "src/a.txt"), gates::PermissionVerdict::Allow);
  // Edits take effect on the next check.
  write_text(config::resolve_home_dir() / "allow.json", R"({"rules":[]})");
  // The call that was just allowed asks again, which proves that the star rule was not cached.
  EXPECT_EQ(verdict("delete_file", "src/a.txt"), gates::PermissionVerdict::Ask);
}

// The user file holds one good rule and one without a pattern. The good one for a.txt is lost with
// the file, so that write asks, while the project file's rule for b.txt still allows.
TEST(AllowlistTest, MalformedUserFileDisablesOnlyItself) {
  TempWorkspace workspace;
  write_text(workspace.root() / ".corvane" / "allow.json", R"({"rules":[{"tool":"write_file","pattern":"b.txt"}]})");
  UserAllowFile user(R"({"rules":[{"tool":"write_file","pattern":"a.txt"},{"tool":"write_file"}]})");
  EXPECT_TRUE(gates::load_user_allowlist().empty());
  EXPECT_EQ(gates::load_project_allowlist(workspace.root()).size(), 1u);
  EXPECT_EQ(gates::allowlist_verdict("write_file", "a.txt", runtime::PermissionMode::Ask, true, workspace.root()),
            gates::PermissionVerdict::Ask);
  EXPECT_EQ(gates::allowlist_verdict("write_file", "b.txt", runtime::PermissionMode::Ask, true, workspace.root()),
            gates::PermissionVerdict::Allow);
}

// The rows fix the order of the checks. Read-class tools are allowed first, even without trust.
// Then an untrusted workspace blocks, even in Auto mode and despite the star rule. In a trusted
// workspace Auto mode allows, and Ask mode goes on to the rules, so the last row depends on the
// user file.
TEST(AllowlistTest, AutoModeTrustAndReadClassSkipTheFiles) {
  TempWorkspace workspace;
  UserAllowFile everything(R"({"rules":[{"tool":"*","pattern":"*"}]})");
  struct Case {
    std::string tool;
    runtime::PermissionMode mode;
    bool trusted;
    gates::PermissionVerdict expected;
  };
  const Case cases[] = {
      {"shell", runtime::PermissionMode::Auto, true, gates::PermissionVerdict::Allow},
      {"shell", runtime::PermissionMode::Auto, false, gates::PermissionVerdict::Blocked},
      {"write_file", runtime::PermissionMode::Ask, false, gates::PermissionVerdict::Blocked},  // no rule helps untrusted
      {"read_file", runtime::PermissionMode::Ask, false, gates::PermissionVerdict::Allow},
      {"glob", runtime::PermissionMode::Auto, false, gates::PermissionVerdict::Allow},
      {"write_file", runtime::PermissionMode::Ask, true, gates::PermissionVerdict::Allow},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gates::allowlist_verdict(c.tool, "x", c.mode, c.trusted, workspace.root()), c.expected)
        << c.tool << " mode " << gates::permission_mode_word(c.mode) << " trusted " << c.trusted;
  }
}

}  // namespace
}  // namespace corvane::agent
