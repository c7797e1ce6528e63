#include "agent/hooks.h"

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

using testing::TempDir;
using testing::read_text;
using testing::write_text;

Hook hook(std::string event, std::string command, std::optional<std::string> matcher = std::nullopt) {
  return Hook{std::move(event), std::move(command), std::move(matcher)};
}

// A hook that blocks with "ran" when it runs, so the outcome tells whether it applied.
Hook blocking(std::string event, std::optional<std::string> matcher) {
  return hook(std::move(event), "echo ran >&2; exit 2", std::move(matcher));
}

TEST(HooksTest, ATextTooDeepToParseIsRefusedNamingTheFile) {
  auto parsed = parse_hooks_file("hooks = " + std::string(100000, '['));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "hooks.toml: brackets nested deeper than 128 at line 1");
}

TEST(HooksTest, MatcherDecidesWhichHooksApply) {
  TempDir dir;
  struct Case {
    std::string name;
    HookEvent event;
    Hook hook;
    std::optional<std::string> subject;
    bool runs;
  };
  const Case cases[] = {
      {"prefix matches create", HookEvent::PreToolUse, blocking("PreToolUse", "file."), "file.create", true},
      {"prefix matches edit", HookEvent::PreToolUse, blocking("PreToolUse", "file."), "file.edit", true},
      {"prefix is not a substring test", HookEvent::PreToolUse, blocking("PreToolUse", "file."), "read_file", false},
      {"prefix is case-sensitive", HookEvent::PreToolUse, blocking("PreToolUse", "File."), "file.edit", false},
      {"no matcher matches every tool", HookEvent::PreToolUse, blocking("PreToolUse", std::nullopt), "shell", true},
      {"empty matcher matches every tool", HookEvent::PreToolUse, blocking("PreToolUse", ""), "shell", true},
      {"stop ignores its matcher", HookEvent::Stop, blocking("Stop", "shell"), std::nullopt, true},
      {"event names compare exactly", HookEvent::PreToolUse, blocking("pretooluse", std::nullopt), "shell", false},
      {"other event does not run", HookEvent::PostToolUse, blocking("PreToolUse", std::nullopt), "shell", false},
      {"unknown event never runs", HookEvent::Stop, blocking("Finish", std::nullopt), std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> subject;
    if (c.subject) subject = *c.subject;
    HookOutcome outcome = run_hooks({c.hook}, c.event, subject, "{}", dir.path());
    EXPECT_EQ(outcome, c.runs ? HookOutcome::block("ran") : HookOutcome::proceed("")) << c.name;
  }
}

TEST(HooksTest, FirstBlockStopsTheRestAndTrimsItsMessage) {
  TempDir dir;
  HookSet hooks = {hook("SessionStart", "echo kept"), hook("PreToolUse", "printf '  no way here \\n' >&2; exit 2"),
                   hook("PreToolUse", "touch second-ran")};
  EXPECT_EQ(run_hooks(hooks, HookEvent::PreToolUse, "shell", "{}", dir.path()), HookOutcome::block("no way here"));
  EXPECT_FALSE(std::filesystem::exists(dir / "second-ran"));

  HookSet silent = {hook("PreToolUse", "exit 2")};
  EXPECT_EQ(run_hooks(silent, HookEvent::PreToolUse, "shell", "{}", dir.path()),
            HookOutcome::block("blocked by a PreToolUse hook"));
}

TEST(HooksTest, FailuresAndSignalsDoNotBlockOrStopLaterHooks) {
  TempDir dir;
  HookSet hooks = {hook("PreToolUse", "echo refused >&2; exit 1"), hook("PreToolUse", "kill -9 $$"),
                   hook("PreToolUse", "touch third-ran")};
  EXPECT_EQ(run_hooks(hooks, HookEvent::PreToolUse, "shell", "{}", dir.path()), HookOutcome::proceed(""));
  EXPECT_TRUE(std::filesystem::exists(dir / "third-ran"));

  // A post-tool hook that exits 2 keeps only the later post-tool hooks from running.
  HookSet post = {hook("PostToolUse", "exit 2"), hook("PostToolUse", "touch post-ran")};
  EXPECT_TRUE(run_hooks(post, HookEvent::PostToolUse, "shell", "{}", dir.path()).blocked);
  EXPECT_FALSE(std::filesystem::exists(dir / "post-ran"));
}

TEST(HooksTest, ContextComesFromStartAndPromptHooksOnly) {
  TempDir dir;
  HookSet hooks = {hook("SessionStart", "echo one"), hook("SessionStart", "true"),
                   hook("SessionStart", "printf '  two \\n'"), hook("UserPromptSubmit", "echo prompt"),
                   hook("PreToolUse", "echo ignored")};
  EXPECT_EQ(run_hooks(hooks, HookEvent::SessionStart, std::nullopt, "", dir.path()), HookOutcome::proceed("one\ntwo"));
  EXPECT_EQ(run_hooks(hooks, HookEvent::UserPromptSubmit, std::nullopt, "", dir.path()), HookOutcome::proceed("prompt"));
  EXPECT_EQ(run_hooks(hooks, HookEvent::PreToolUse, "shell", "", dir.path()), HookOutcome::proceed(""));
}

TEST(HooksTest, PayloadGoesToStandardInputInTheWorkingDirectory) {
  TempDir dir;
  std::string payload = pre_tool_use_payload("shell", *json::parse(R"({"cmd":"ls -la"})"));
  EXPECT_EQ(payload, R"({"args":{"cmd":"ls -la"},"tool":"shell"})");
  HookSet hooks = {hook("PreToolUse", "cat > got.json")};
  EXPECT_EQ(run_hooks(hooks, HookEvent::PreToolUse, "shell", payload, dir.path()), HookOutcome::proceed(""));
  EXPECT_EQ(read_text(dir / "got.json"), payload);
}

TEST(HooksTest, HookThatExitsBeforeReadingIsHarmless) {
  TempDir dir;
  // Far more than a pipe holds, so the writer meets a closed pipe.
  std::string payload(4 * 1024 * 1024, 'x');
  EXPECT_EQ(run_hooks({hook("PreToolUse", "exit 0")}, HookEvent::PreToolUse, "shell", payload, dir.path()),
            HookOutcome::proceed(""));
  EXPECT_EQ(run_hooks({hook("PreToolUse", "echo early >&2; exit 2")}, HookEvent::PreToolUse, "shell", payload,
                      dir.path()),
            HookOutcome::block("early"));
}

TEST(HooksTest, ChildDoesNotSeeTheAccountKey) {
  TempDir dir;
  ScopedEnv key("CORVANE_KEY", "ck_secret_value");
  ScopedEnv other("CORVANE_HOOK_PROBE", "seen");
  HookSet hooks = {hook("PreToolUse", R"(if [ -n "${CORVANE_KEY+x}" ]; then echo key leaked >&2; exit 2; fi)"),
                   hook("PreToolUse", R"(echo "$CORVANE_HOOK_PROBE" > probe)")};
  EXPECT_EQ(run_hooks(hooks, HookEvent::PreToolUse, "shell", "{}", dir.path()), HookOutcome::proceed(""));
  EXPECT_EQ(read_text(dir / "probe"), "seen\n");
}

TEST(HooksTest, ToolEventPayloads) {
  EXPECT_EQ(post_tool_use_payload("read_file", true, "text"), R"({"ok":true,"result":"text","tool":"read_file"})");
  std::string long_result(3999, 'a');
  long_result += "éé";
  auto payload = json::parse(post_tool_use_payload("shell", false, long_result));
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ((*payload)["result"].get<std::string>(), std::string(3999, 'a') + "é");
  EXPECT_EQ(stop_hook_payload(), R"({"event":"Stop"})");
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
const char* const kArrayForm = R"(title = "ignored"
hooks = [["PostToolUse", "echo post", "shell"]]
)";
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
    std::optional<HookSet> expected;
  };
  const Case cases[] = {
      {"table form", kTableForm,
       HookSet{hook("PreToolUse", "echo pre", "file."), hook("Stop", "echo stop")}},
      {"array form", kArrayForm, HookSet{hook("PostToolUse", "echo post", "shell")}},
      {"no hooks key", "title = 'x'\n", HookSet{}},
      {"missing command spoils the file", kMissingCommand, std::nullopt},
      {"array form needs all three", "hooks = [[\"Stop\", \"echo\"]]\n", std::nullopt},
      {"wrong type", "[[hooks]]\nevent = 3\ncommand = \"x\"\n", std::nullopt},
      {"key given twice", "[[hooks]]\nevent = \"Stop\"\nevent = \"Stop\"\ncommand = \"x\"\n", std::nullopt},
      {"hooks not an array", "hooks = \"x\"\n", std::nullopt},
      {"syntax error", "[[hooks]\n", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_hooks_file(c.text);
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message();
      EXPECT_EQ(*parsed, *c.expected) << c.name;
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.name;
    }
  }
}

TEST(HooksTest, FixturesAlsoReadWithPythonTomllib) {
  TempDir dir;
  for (const char* text : {kTableForm, kArrayForm, kMissingCommand}) {
    write_text(dir / "fixture.toml", text);
    platform::ProcessSpec spec;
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
  EXPECT_EQ(load_hooks(home.path(), project.path(), true),
            (HookSet{hook("PreToolUse", "echo pre", "file."), hook("Stop", "echo stop")}));

  write_text(home / "hooks.toml", kMissingCommand);
  write_text(project.path() / ".corvane" / "hooks.toml", kArrayForm);
  EXPECT_EQ(load_hooks(home.path(), project.path(), true), (HookSet{hook("PostToolUse", "echo post", "shell")}));

  write_text(home / "hooks.toml", kArrayForm);
  write_text(project.path() / ".corvane" / "hooks.toml", kTableForm);
  HookSet both = load_hooks(home.path(), project.path(), true);
  ASSERT_EQ(both.size(), 3u);
  EXPECT_EQ(both[0].event, "PostToolUse");  // the home file first
  EXPECT_TRUE(has_hooks_for(&both, HookEvent::Stop));
  EXPECT_FALSE(has_hooks_for(&both, HookEvent::SessionStart));
  EXPECT_FALSE(has_hooks_for(nullptr, HookEvent::Stop));

  TempDir empty;
  EXPECT_TRUE(load_hooks(empty.path(), empty.path(), true).empty());
}

// A cloned repository's own hooks run commands on the host: only a trusted folder's load.
TEST(HooksTest, ProjectHooksOfAnUntrustedFolderAreLeftOut) {
  TempDir home;
  TempDir project;
  write_text(home / "hooks.toml", kArrayForm);
  write_text(project.path() / ".corvane" / "hooks.toml", kTableForm);
  EXPECT_EQ(load_hooks(home.path(), project.path(), false), (HookSet{hook("PostToolUse", "echo post", "shell")}));
  EXPECT_EQ(load_hooks(home.path(), project.path(), true).size(), 3u);
}

TEST(HooksTest, StartUpLeavesOutAnUntrustedProjectsHooksAndSaysSo) {
  TempDir engine_home;
  ScopedEnv home_env("CORVANE_HOME", engine_home.path().string());
  TempDir home;
  TempDir project;
  write_text(home / "hooks.toml", kArrayForm);
  write_text(project.path() / ".corvane" / "hooks.toml", kTableForm);
  ScopedEnv hooks_switch("CORVANE_HOOKS", "1");
  ScopedStatusCapture capture;
  auto hooks = load_operator_hooks(home.path(), project.path());
  ASSERT_TRUE(hooks);
  EXPECT_EQ(*hooks, (HookSet{hook("PostToolUse", "echo post", "shell")}));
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
  auto hooks = load_operator_hooks(home.path(), project.path());
  ASSERT_TRUE(hooks);
  EXPECT_TRUE(hooks->empty());
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  const std::string named = "corvane: hooks.toml " + (home / "hooks.toml").string() + ": ";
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
  const Case cases[] = {{"1", true}, {std::nullopt, false}, {"true", false}, {" 1", false}, {"0", false}, {"", false}};
  for (const Case& c : cases) {
    ScopedEnv hooks_switch("CORVANE_HOOKS", c.value);
    ScopedStatusCapture capture;
    auto hooks = load_operator_hooks(home.path(), home.path());
    EXPECT_EQ(hooks != nullptr, c.on) << c.value.value_or("(unset)");
    if (c.on) {
      EXPECT_EQ(hooks->size(), 2u);
      EXPECT_EQ(capture.lines(), (std::vector<std::string>{enabled, "corvane: operator hooks: 2 loaded"}));
    } else {
      EXPECT_TRUE(capture.lines().empty());
    }
  }
  // Enabled with no file anywhere still says so.
  TempDir empty;
  ScopedEnv hooks_switch("CORVANE_HOOKS", "1");
  ScopedStatusCapture capture;
  auto hooks = load_operator_hooks(empty.path(), empty.path());
  ASSERT_NE(hooks, nullptr);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{enabled, "corvane: operator hooks: 0 loaded"}));
}

}  // namespace
}  // namespace corvane::agent
