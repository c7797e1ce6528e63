/*
 * Runs small shell commands as hooks in temporary directories and judges them by the outcome
 * returned and the files they leave behind. Hooks come either from the helpers below or from TOML
 * text: the parser turns one text into a hook set, the loader joins the home and project sets, and
 * the start-up loader adds the environment switch, the trust check and the status lines. The
 * resulting set goes to run_hooks with an event, an optional subject, a payload and a working
 * directory. Tests of the start-up path change the process environment through scoped guards,
 * which must be in place before the load is called.
 */
#include "agent/gates/hooks.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace corvane::agent {
namespace {

using corvane::testing::TempDir;
using corvane::testing::read_text;
using corvane::testing::write_text;

// Leaving out the matcher gives a hook without one, which for a tool event applies to every tool.
gates::Hook hook(std::string event, std::string command, std::optional<std::string> matcher = std::nullopt) {
  return gates::Hook{std::move(event), std::move(command), std::move(matcher)};
}

// A hook that blocks with "ran" when it runs, so the outcome tells whether it applied.
gates::Hook blocking(std::string event, std::optional<std::string> matcher) {
  // Exit code 2 is the one that blocks, and the reason is taken from standard error, so the text
  // has to be sent there.
  return hook(std::move(event), "echo ran >&2; exit 2", std::move(matcher));
}

// A parser that recursed once per bracket could exhaust the stack on 100000 of them. The depth
// limit of 128 turns that input into an ordinary error, and the message names hooks.toml although
// the parser is given text and no path.
TEST(HooksTest, ATextTooDeepToParseIsRefusedNamingTheFile) {
  auto parsed = gates::parse_hooks_file("hooks = " + std::string(100000, '['));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "hooks.toml: brackets nested deeper than 128 at line 1");
}

// Each case runs a single hook that blocks if it applies, so the outcome is a direct reading of
// the matching rule: a case-sensitive prefix of the subject, with a missing or empty matcher
// accepting everything.
TEST(HooksTest, MatcherDecidesWhichHooksApply) {
  TempDir dir;
  struct Case {
    std::string name;
    gates::HookEvent event;
    gates::Hook hook;
    std::optional<std::string> subject;
    bool runs;
  };
  const Case cases[] = {
      {"prefix matches create", gates::HookEvent::PreToolUse, blocking("PreToolUse", "file."), "file.create", true},
      {"prefix matches edit", gates::HookEvent::PreToolUse, blocking("PreToolUse", "file."), "file.edit", true},
      {"prefix is not a substring test", gates::HookEvent::PreToolUse, blocking("PreToolUse", "file."), "read_file",
       false},
      {"prefix is case-sensitive", gates::HookEvent::PreToolUse, blocking("PreToolUse", "File."), "file.edit", false},
      {"no matcher matches every tool", gates::HookEvent::PreToolUse, blocking("PreToolUse", std::nullopt), "shell",
       true},
      {"empty matcher matches every tool", gates::HookEvent::PreToolUse, blocking("PreToolUse", ""), "shell", true},
      {"stop ignores its matcher", gates::HookEvent::Stop, blocking("Stop", "shell"), std::nullopt, true},
      {"event names compare exactly", gates::HookEvent::PreToolUse, blocking("pretooluse", std::nullopt), "shell",
       false},
      {"other event does not run", gates::HookEvent::PostToolUse, blocking("PreToolUse", std::nullopt), "shell", false},
      {"unknown event never runs", gates::HookEvent::Stop, blocking("Finish", std::nullopt), std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The view points into the case's own string, which outlives the call. A case without a
    // subject must pass nullopt, as the events that concern no tool do.
    std::optional<std::string_view> subject;
    if (c.subject) subject = *c.subject;
    gates::HookOutcome outcome = gates::run_hooks({c.hook}, c.event, subject, "{}", dir.path());
    // A hook that does not apply leaves the same result as an empty set: proceed, with no context
    // text.
    EXPECT_EQ(outcome, c.runs ? gates::HookOutcome::block("ran") : gates::HookOutcome::proceed("")) << c.name;
  }
}

TEST(HooksTest, FirstBlockStopsTheRestAndTrimsItsMessage) {
  TempDir dir;
  // The first hook belongs to another event and must be passed over. The second blocks, so the
  // third must not start; its file would show up in the working directory if it did.
  gates::HookSet hooks = {hook("SessionStart", "echo kept"), hook("PreToolUse", "printf '  no way here \\n' >&2; exit 2"),
                   hook("PreToolUse", "touch second-ran")};
  EXPECT_EQ(gates::run_hooks(hooks, gates::HookEvent::PreToolUse, "shell", "{}", dir.path()),
            gates::HookOutcome::block("no way here"));
  EXPECT_FALSE(std::filesystem::exists(dir / "second-ran"));

  // A hook that blocks without writing a reason still yields a message, built from the event name.
  gates::HookSet silent = {hook("PreToolUse", "exit 2")};
  EXPECT_EQ(gates::run_hooks(silent, gates::HookEvent::PreToolUse, "shell", "{}", dir.path()),
            gates::HookOutcome::block("blocked by a PreToolUse hook"));
}

TEST(HooksTest, FailuresAndSignalsDoNotBlockOrStopLaterHooks) {
  TempDir dir;
  // Exit code 1 and death by signal are both treated as a failed hook, not as a refusal. The shell
  // kills itself through its own process id, so that case ends without an exit code at all. The
  // last hook's file proves that the loop went on past both.
  gates::HookSet hooks = {hook("PreToolUse", "echo refused >&2; exit 1"), hook("PreToolUse", "kill -9 $$"),
                   hook("PreToolUse", "touch third-ran")};
  EXPECT_EQ(gates::run_hooks(hooks, gates::HookEvent::PreToolUse, "shell", "{}", dir.path()),
            gates::HookOutcome::proceed(""));
  EXPECT_TRUE(std::filesystem::exists(dir / "third-ran"));

  // A post-tool hook that exits 2 keeps only the later post-tool hooks from running.
  gates::HookSet post = {hook("PostToolUse", "exit 2"), hook("PostToolUse", "touch post-ran")};
  EXPECT_TRUE(gates::run_hooks(post, gates::HookEvent::PostToolUse, "shell", "{}", dir.path()).blocked);
  EXPECT_FALSE(std::filesystem::exists(dir / "post-ran"));
}

// Standard output becomes context for these two events. The texts are trimmed and joined by a
// newline, and a hook that prints nothing adds no blank line: "one", nothing and "  two " give
// "one\ntwo".
TEST(HooksTest, ContextComesFromStartAndPromptHooksOnly) {
  TempDir dir;
  gates::HookSet hooks = {hook("SessionStart", "echo one"), hook("SessionStart", "true"),
                   hook("SessionStart", "printf '  two \\n'"), hook("UserPromptSubmit", "echo prompt"),
                   hook("PreToolUse", "echo ignored")};
  EXPECT_EQ(gates::run_hooks(hooks, gates::HookEvent::SessionStart, std::nullopt, "", dir.path()),
            gates::HookOutcome::proceed("one\ntwo"));
  EXPECT_EQ(gates::run_hooks(hooks, gates::HookEvent::UserPromptSubmit, std::nullopt, "", dir.path()),
            gates::HookOutcome::proceed("prompt"));
  // The same output from a tool hook is dropped, so a chatty hook cannot put text into the context
  // this way.
  EXPECT_EQ(gates::run_hooks(hooks, gates::HookEvent::PreToolUse, "shell", "", dir.path()),
            gates::HookOutcome::proceed(""));
}

TEST(HooksTest, PayloadGoesToStandardInputInTheWorkingDirectory) {
  TempDir dir;
  // The expected text is compared exactly, key order included: args comes before tool.
  std::string payload = gates::pre_tool_use_payload("shell", *json::parse(R"({"cmd":"ls -la"})"));
  EXPECT_EQ(payload, R"({"args":{"cmd":"ls -la"},"tool":"shell"})");
  // The relative file name lets one command prove two things: the payload arrived on standard
  // input, and the hook started in the given directory.
  gates::HookSet hooks = {hook("PreToolUse", "cat > got.json")};
  EXPECT_EQ(gates::run_hooks(hooks, gates::HookEvent::PreToolUse, "shell", payload, dir.path()),
            gates::HookOutcome::proceed(""));
  // The comparison is byte for byte, so not even a trailing newline may be added to the payload.
  EXPECT_EQ(read_text(dir / "got.json"), payload);
}

TEST(HooksTest, HookThatExitsBeforeReadingIsHarmless) {
  TempDir dir;
  // Far more than a pipe holds, so the writer meets a closed pipe.
  std::string payload(4 * 1024 * 1024, 'x');
  // The failed write must be neither an error of the hook nor a signal that ends this process; the
  // exit code alone decides.
  EXPECT_EQ(
      gates::run_hooks({hook("PreToolUse", "exit 0")}, gates::HookEvent::PreToolUse, "shell", payload, dir.path()),
      gates::HookOutcome::proceed(""));
  // Likewise a refusal given before the payload was read still counts, and its message is not
  // lost.
  EXPECT_EQ(gates::run_hooks({hook("PreToolUse", "echo early >&2; exit 2")}, gates::HookEvent::PreToolUse, "shell",
                             payload, dir.path()),
            gates::HookOutcome::block("early"));
}

TEST(HooksTest, ChildDoesNotSeeTheAccountKey) {
  TempDir dir;
  // The key is really set in this process, so the child can lack it only if the hook runner takes
  // it out.
  ScopedEnv key("CORVANE_KEY", "ck_secret_value");
  ScopedEnv other("CORVANE_HOOK_PROBE", "seen");
  // The +x form expands to x when the variable is set, even to an empty string. Blanking the key
  // would therefore still trip this hook; it has to be absent.
  gates::HookSet hooks = {hook("PreToolUse", R"(if [ -n "${CORVANE_KEY+x}" ]; then echo key leaked >&2; exit 2; fi)"),
                   hook("PreToolUse", R"(echo "$CORVANE_HOOK_PROBE" > probe)")};
  EXPECT_EQ(gates::run_hooks(hooks, gates::HookEvent::PreToolUse, "shell", "{}", dir.path()),
            gates::HookOutcome::proceed(""));
  EXPECT_EQ(read_text(dir / "probe"), "seen\n");
}

TEST(HooksTest, ToolEventPayloads) {
  EXPECT_EQ(gates::post_tool_use_payload("read_file", true, "text"),
            R"({"ok":true,"result":"text","tool":"read_file"})");
  // The result is cut at 4000 characters, not bytes. These are 3999 one-byte letters and two
  // two-byte ones, 4001 characters in all; the cut keeps the first é whole and drops the second,
  // leaving 4001 bytes. A cut at 4000 bytes would split that é and spoil the JSON.
  std::string long_result(3999, 'a');
  long_result += "éé";
  auto payload = json::parse(gates::post_tool_use_payload("shell", false, long_result));
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ((*payload)["result"].get<std::string>(), std::string(3999, 'a') + "é");
  EXPECT_EQ(gates::stop_hook_payload(), R"({"event":"Stop"})");
}

// The fixtures of the file tests, checked against Python's own TOML reader too.
const char* const kTableForm = R"([[hooks]]
event = "PreToolUse"
command = "echo pre"
matcher = "file."
note = "other keys are ignored"

[[hooks]]
event = "Stop"
command = "echo stop"
)";
// The short form is positional: event, command, matcher. The unrelated top-level key must not
// disturb the reading.
const char* const kArrayForm = R"(title = "ignored"
hooks = [["PostToolUse", "echo post", "shell"]]
)";
// The second entry is complete on purpose: it shows whether one bad entry discards the whole file
// or just itself.
const char* const kMissingCommand = R"([[hooks]]
event = "PreToolUse"

[[hooks]]
event = "Stop"
command = "echo stop"
)";

TEST(HooksTest, FileForms) {
  struct Case {
    std::string name;
    std::string text;
    // No value means that parsing must fail. That differs from an empty set, which is the valid
    // result for a file without a hooks key.
    std::optional<gates::HookSet> expected;
  };
  // The two forms differ in strictness: a table may leave out its matcher, as the Stop entry of
  // the first fixture does, but an array entry with two items is refused.
  const Case cases[] = {
      {"table form", kTableForm,
       gates::HookSet{hook("PreToolUse", "echo pre", "file."), hook("Stop", "echo stop")}},
      {"array form", kArrayForm, gates::HookSet{hook("PostToolUse", "echo post", "shell")}},
      {"no hooks key", "title = 'x'\n", gates::HookSet{}},
      {"missing command spoils the file", kMissingCommand, std::nullopt},
      {"array form needs all three", "hooks = [[\"Stop\", \"echo\"]]\n", std::nullopt},
      {"wrong type", "[[hooks]]\nevent = 3\ncommand = \"x\"\n", std::nullopt},
      {"key given twice", "[[hooks]]\nevent = \"Stop\"\nevent = \"Stop\"\ncommand = \"x\"\n", std::nullopt},
      {"hooks not an array", "hooks = \"x\"\n", std::nullopt},
      {"syntax error", "[[hooks]\n", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = gates::parse_hooks_file(c.text);
    if (c.expected) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a successful result.
      ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message();
      EXPECT_EQ(*parsed, *c.expected) << c.name;
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.name;
    }
  }
}

// The fixture without a command has to pass here as well. It is valid TOML, so its refusal by the
// hooks parser comes from the rules for entries and not from the syntax. The test needs Python
// with tomllib on the machine and fails, rather than skips, without it.
TEST(HooksTest, FixturesAlsoReadWithPythonTomllib) {
  TempDir dir;
  for (const char* text : {kTableForm, kArrayForm, kMissingCommand}) {
    write_text(dir / "fixture.toml", text);
    platform::ProcessSpec spec;
    // tomllib.load accepts binary files only, hence the rb mode.
    spec.argv = {"/usr/bin/python3", "-c", "import sys, tomllib; tomllib.load(open(sys.argv[1], 'rb'))",
                 (dir / "fixture.toml").string()};
    spec.environment = platform::current_environment();
    auto ran = platform::run_process(spec);
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(ran->exit_code, 0) << text << ran->stderr_text;
  }
}

TEST(HooksTest, BadFileIsSkippedWhileTheOtherLoads) {
  TempDir home;
  TempDir project;
  write_text(home / "hooks.toml", kTableForm);
  write_text(project.path() / ".corvane" / "hooks.toml", "[[hooks]\nbroken");
  EXPECT_EQ(gates::load_hooks(home.path(), project.path(), true),
            (gates::HookSet{hook("PreToolUse", "echo pre", "file."), hook("Stop", "echo stop")}));

  // Now the places are swapped and the fault is a missing command instead of broken syntax.
  // Neither the kind of fault nor the file it sits in may affect the other file's hooks.
  write_text(home / "hooks.toml", kMissingCommand);
  write_text(project.path() / ".corvane" / "hooks.toml", kArrayForm);
  EXPECT_EQ(gates::load_hooks(home.path(), project.path(), true), (gates::HookSet{hook("PostToolUse", "echo post", "shell")}));

  write_text(home / "hooks.toml", kArrayForm);
  write_text(project.path() / ".corvane" / "hooks.toml", kTableForm);
  // One hook from the home file and two from the project file make three. The order matters
  // because hooks run in sequence and the first block ends it.
  gates::HookSet both = gates::load_hooks(home.path(), project.path(), true);
  ASSERT_EQ(both.size(), 3u);
  EXPECT_EQ(both[0].event, "PostToolUse");  // the home file first
  EXPECT_TRUE(gates::has_hooks_for(&both, gates::HookEvent::Stop));
  EXPECT_FALSE(gates::has_hooks_for(&both, gates::HookEvent::SessionStart));
  // A null set is a valid argument and answers no. It is what the start-up loader returns when
  // hooks are switched off, so callers need no check of their own.
  EXPECT_FALSE(gates::has_hooks_for(nullptr, gates::HookEvent::Stop));

  TempDir empty;
  // Missing files are not an error; they simply contribute nothing.
  EXPECT_TRUE(gates::load_hooks(empty.path(), empty.path(), true).empty());
}

// A cloned repository's own hooks run commands on the host: only a trusted folder's load.
TEST(HooksTest, ProjectHooksOfAnUntrustedFolderAreLeftOut) {
  TempDir home;
  TempDir project;
  write_text(home / "hooks.toml", kArrayForm);
  write_text(project.path() / ".corvane" / "hooks.toml", kTableForm);
  EXPECT_EQ(gates::load_hooks(home.path(), project.path(), false),
            (gates::HookSet{hook("PostToolUse", "echo post", "shell")}));
  // The same two files with the trust flag set give all three hooks, so the flag alone accounts
  // for the difference above.
  EXPECT_EQ(gates::load_hooks(home.path(), project.path(), true).size(), 3u);
}

TEST(HooksTest, StartUpLeavesOutAnUntrustedProjectsHooksAndSaysSo) {
  TempDir engine_home;
  // A fresh engine home keeps whatever the developer's real one holds from deciding the result.
  ScopedEnv home_env("CORVANE_HOME", engine_home.path().string());
  TempDir home;
  TempDir project;
  write_text(home / "hooks.toml", kArrayForm);
  write_text(project.path() / ".corvane" / "hooks.toml", kTableForm);
  ScopedEnv hooks_switch("CORVANE_HOOKS", "1");
  // The capture has to exist before the load, since the status lines are written during it.
  ScopedStatusCapture capture;
  auto hooks = gates::load_operator_hooks(home.path(), project.path());
  ASSERT_TRUE(hooks);
  EXPECT_EQ(*hooks, (gates::HookSet{hook("PostToolUse", "echo post", "shell")}));
  // The order is fixed: the switch first, then the file that was passed over with the way to allow
  // it, then the count. The count covers the hooks that were kept, one here, and not the three
  // found on disk.
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"corvane: operator hooks: ENABLED (hooks.toml — node-operator config)",
                                      "corvane: SECURITY — skipped the project hooks of an untrusted folder (" +
                                          (project.path() / ".corvane" / "hooks.toml").string() +
                                          "). Run `/trust` to allow them.",
                                      "corvane: operator hooks: 1 loaded"}));
}

TEST(HooksTest, StartUpNamesAFileLeftOutWithItsFault) {
  TempDir engine_home;
  ScopedEnv home_env("CORVANE_HOME", engine_home.path().string());
  TempDir home;
  TempDir project;
  write_text(home / "hooks.toml", "hooks = [ { event = \"PreToolUse\" } ]\n");
  ScopedEnv hooks_switch("CORVANE_HOOKS", "1");
  ScopedStatusCapture capture;
  auto hooks = gates::load_operator_hooks(home.path(), project.path());
  // The pointer is set although the set is empty: null is kept for hooks being switched off, not
  // for having none.
  ASSERT_TRUE(hooks);
  EXPECT_TRUE(hooks->empty());
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  const std::string named = "corvane: hooks.toml " + (home / "hooks.toml").string() + ": ";
  // Just the prefix with the file's path is looked for, so the wording of the fault may change
  // without breaking this test.
  EXPECT_NE(lines[1].find(named), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "corvane: operator hooks: 0 loaded");
}

TEST(HooksTest, StartUpSwitchIsExactlyOne) {
  TempDir home;
  write_text(home / "hooks.toml", kTableForm);
  const std::string enabled = "corvane: operator hooks: ENABLED (hooks.toml — node-operator config)";
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  // The value is compared exactly, without trimming or other spellings of yes, so hooks that run
  // commands are not enabled by a near miss.
  const Case cases[] = {{"1", true}, {std::nullopt, false}, {"true", false}, {" 1", false}, {"0", false}, {"", false}};
  for (const Case& c : cases) {
    ScopedEnv hooks_switch("CORVANE_HOOKS", c.value);
    ScopedStatusCapture capture;
    // One directory serves as both home and project without loading its file twice, because the
    // project file is looked up in the .corvane folder below. The count of two confirms it.
    auto hooks = gates::load_operator_hooks(home.path(), home.path());
    EXPECT_EQ(hooks != nullptr, c.on) << c.value.value_or("(unset)");
    if (c.on) {
      EXPECT_EQ(hooks->size(), 2u);
      EXPECT_EQ(capture.lines(), (std::vector<std::string>{enabled, "corvane: operator hooks: 2 loaded"}));
    } else {
      // Switched off means silent: not even a line saying so.
      EXPECT_TRUE(capture.lines().empty());
    }
  }
  // Enabled with no file anywhere still says so.
  TempDir empty;
  ScopedEnv hooks_switch("CORVANE_HOOKS", "1");
  ScopedStatusCapture capture;
  auto hooks = gates::load_operator_hooks(empty.path(), empty.path());
  ASSERT_NE(hooks, nullptr);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{enabled, "corvane: operator hooks: 0 loaded"}));
}

}  // namespace
}  // namespace corvane::agent
