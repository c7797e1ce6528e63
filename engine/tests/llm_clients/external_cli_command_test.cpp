/*
 * Follows a conversation from message list to one run of an external command line tool. The first
 * tests check the pure steps, which are the prompt text, the argument list and the environment.
 * The later ones call run_external_cli_agent on a fake executable that plays back scripted output
 * and records what it was started with. The fake counts its runs from 1, so a reply is scripted
 * under the number of the coming run and the record is read under the same number afterwards. The
 * daemon runner used near the end is process-wide state, so the test that installs one has to put
 * the former one back.
 */
#include "llm/external_cli/external_cli_command.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "config/trust_store.h"
#include "core/seams.h"
#include "llm/external_cli/cli_shell_line.h"
#include "support/eventually.h"
#include "support/fake_agent_cli.h"
#include "support/temp_dir.h"

namespace corvane::llm::external_cli {
namespace {

using threads::ChatMessage;
using Argv = std::vector<std::string>;

ChatMessage command_msg(std::string role, std::string content) {
  ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

TEST(CliPrompt, RendersTheConversation) {
  // Contents are pasted as they are, so the tool text keeps both its spaces and follows its label
  // after two. A tool message is labelled with its bare role, while the other three roles get a
  // capitalised label.
  const std::vector<ChatMessage> messages{command_msg("user", "Hi"), command_msg("assistant", "Hello"), command_msg("tool", " out "),
                                          command_msg("system", "note")};
  EXPECT_EQ(llm::external_cli::render_cli_prompt(messages, "  Be brief.  "),
            "System: Be brief.\n\nUser: Hi\n\nAssistant: Hello\n\ntool:  out \n\nSystem: note\n\nAssistant:");
  // A blank system text counts as none, so no empty "System:" block opens the prompt.
  EXPECT_EQ(llm::external_cli::render_cli_prompt(messages, " "), llm::external_cli::render_cli_prompt(messages, std::nullopt));
  // Even without messages the closing "Assistant:" cue remains, so the prompt is not empty.
  EXPECT_EQ(llm::external_cli::render_cli_prompt({}, std::nullopt), "Assistant:");
  EXPECT_EQ(llm::external_cli::render_cli_prompt(std::vector<ChatMessage>{command_msg("user", "  x")}, std::nullopt), "User:   x\n\nAssistant:");
}

TEST(CliArgv, BuildsOneArgumentPerPiece) {
  // Session arguments stand between the model option and the prompt flag. The prompt with its
  // quote, semicolon and command substitution has to stay one unchanged element: an argument list
  // needs no quoting, and adding some would alter the text the tool sees.
  const ExternalCliSettings settings{.binary = "claude", .prompt_flag = "-p", .args = {}, .model = "sonnet"};
  EXPECT_EQ(llm::external_cli::build_cli_argv(settings, "the 'prompt'; $(rm -rf x)", {"--resume", "id-1"}),
            (Argv{"claude", "--model", "sonnet", "--resume", "id-1", "-p", "the 'prompt'; $(rm -rf x)"}));

  struct Row {
    std::optional<std::string> model;
    Argv args;
    Argv session;
    Argv expected;
  };
  // Blank values vanish: a model of one space yields no --model, and blank session or configured
  // arguments leave no empty element behind. Configured arguments come after the prompt, unlike
  // session arguments.
  const Row rows[] = {
      {" ", {}, {"", " "}, {"gemini", "-p", "P"}},
      {std::nullopt, {"--yolo", " ", "--output-format=text"}, {}, {"gemini", "-p", "P", "--yolo", "--output-format=text"}},
      // Options that would bring a second prompt are dropped, with the value they take alone.
      {std::nullopt, {"-p", "old prompt", "--keep"}, {}, {"gemini", "-p", "P", "--keep"}},
      {std::nullopt, {"--prompt", "-x"}, {}, {"gemini", "-p", "P", "-x"}},
      {std::nullopt, {"--prompt=old", "keep"}, {}, {"gemini", "-p", "P", "keep"}},
      {std::nullopt, {"-i", "a", "b", "--prompt-interactive=z", "-i"}, {}, {"gemini", "-p", "P", "b"}},
  };
  // In the last row -i takes "a" with it, "b" stays, --prompt-interactive=z goes alone because it
  // carries its own value, and the final -i has nothing left to take. A value that looks like an
  // option is not swallowed, which is why "--prompt -x" leaves -x.
  for (const Row& row : rows) {
    const ExternalCliSettings s{.binary = "gemini", .prompt_flag = "-p", .args = row.args, .model = row.model};
    EXPECT_EQ(llm::external_cli::build_cli_argv(s, "P", row.session), row.expected);
  }
}

// Trusts `dir` in the engine home's trust store.
void trust(const std::filesystem::path& dir) {
  // The store is loaded and extended rather than written afresh, so directories trusted earlier
  // are kept.
  config::TrustStore store = config::load_trust_store();
  config::add_trusted_dir(store, dir.string());
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_TRUE(config::save_trust_store(store));
}

TEST(CliEnvironment, KeepsTheAccountKeyOutAndSkipsTheTrustPromptOnlyWhereTrusted) {
  ScopedEnv key("CORVANE_KEY", "secret-account-key");
  // Both variables sit in the environment of the test process, from which the tool's environment
  // is derived. In an untrusted directory the inherited trust variable therefore has to be
  // removed; merely not adding it would let it through.
  ScopedEnv inherited("GEMINI_CLI_TRUST_WORKSPACE", "true");
  testing::TempDir trusted;
  testing::TempDir untrusted;
  trust(trusted.path());
  // Only the parent is in the store, so "sub" counts as trusted through it.
  std::filesystem::create_directories(trusted.path() / "sub");
  const struct {
    std::filesystem::path dir;
    bool trust_set;
  } rows[] = {{trusted.path(), true}, {trusted.path() / "sub", true}, {untrusted.path(), false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dir.string());
    const auto environment = llm::external_cli::external_cli_environment(row.dir);
    for (const auto& entry : environment) EXPECT_FALSE(entry.starts_with("CORVANE_KEY=")) << entry;
    // The exact entry is counted first, then entries of that name with any value. An inherited
    // entry left beside an added one would make the counts 2, and one with another value would
    // show up in the second count.
    EXPECT_EQ(std::count(environment.begin(), environment.end(), "GEMINI_CLI_TRUST_WORKSPACE=true"), row.trust_set ? 1 : 0);
    EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                            [](const std::string& e) { return e.starts_with("GEMINI_CLI_TRUST_WORKSPACE="); }),
              row.trust_set ? 1 : 0);
  }
}

TEST(RunExternalCliAgent, RunsTheCommandWithoutAShell) {
  testing::FakeAgentCli fake("claude");
  fake.set_reply(1, "answer\n", "warn one\nwarn two");
  ScopedEnv key("CORVANE_KEY", "secret-account-key");
  // The fake's directory is also the working directory of the run, so this is what makes the trust
  // variable reach the tool below.
  trust(fake.dir());
  const ExternalCliSettings settings{.binary = fake.path().string(), .prompt_flag = "-p", .args = {"--verbose"}, .model = {}};
  // Quotes, backticks, a command substitution and a semicolon all mean something to a shell. The
  // text has to arrive as part of one argument, and no file named pwned may appear in the working
  // directory.
  const std::vector<ChatMessage> messages{command_msg("user", "it's $(touch pwned) `x` \"q\"; exit 3"), command_msg("assistant", "a"),
                                          command_msg("user", "b")};
  llm::external_cli::CliSessionPlan plan{.kind = CliSessionPlan::Kind::NewSession, .session_id = "s", .session_args = {"--session-id", "s"}};

  auto output = llm::external_cli::run_external_cli_agent(settings, fake.dir(), messages, plan, "sys");
  ASSERT_TRUE(output.has_value()) << output.error().display();
  EXPECT_EQ(*output, "answer");  // standard output alone when it holds anything
  const auto call = fake.call(1);
  // The record starts after the program name. The prompt is the full rendering with the system
  // text, since a new session knows nothing yet.
  EXPECT_EQ(call.argv, (Argv{"--session-id", "s", "-p", llm::external_cli::render_cli_prompt(messages, "sys"), "--verbose"}));
  EXPECT_EQ(call.account_key, "(unset)");
  EXPECT_EQ(call.trust_workspace, "true");
  // The expected path is made canonical because a temporary directory may be reached through a
  // symbolic link, while the tool reports the resolved one.
  EXPECT_EQ(call.working_directory, std::filesystem::canonical(fake.dir()).string());
  EXPECT_FALSE(std::filesystem::exists(fake.dir() / "pwned"));

  // A resume sends only the messages after the skip count, without the system text.
  plan = {.kind = CliSessionPlan::Kind::Resume, .session_id = "s", .session_args = {"--resume", "s"}, .skip_count = 2};
  ASSERT_TRUE(run_external_cli_agent(settings, fake.dir(), messages, plan, "sys").has_value());
  // Of three messages the first two are skipped, which leaves "b" and the closing cue. The
  // configured --verbose is still passed on a resume.
  EXPECT_EQ(fake.call(2).argv, (Argv{"--resume", "s", "-p", "User: b\n\nAssistant:", "--verbose"}));
}

TEST(RunExternalCliAgent, ReportsACommandThatCannotStart) {
  testing::TempDir dir;
  // The directory exists and only the file is missing, so it is the start of the program that
  // fails and not the change of directory.
  const ExternalCliSettings settings{.binary = (dir.path() / "missing").string(), .prompt_flag = "-p", .args = {}, .model = {}};
  auto output = llm::external_cli::run_external_cli_agent(settings, dir.path(), std::vector<ChatMessage>{command_msg("user", "x")}, {}, std::nullopt);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().kind(), EngineError::Kind::Ai);
  // Only the beginning is fixed; the cause that follows is left open.
  EXPECT_TRUE(output.error().message().starts_with("external-cli spawn failed: ")) << output.error().message();
}

TEST(RunExternalCliAgent, TheReplyStreamAndTheExitStatus) {
  // Standard error stands in only when standard output is blank, and a nonzero status is an error
  // only when the tool printed no output. So status 3 with "partial" gives the reply "partial" and
  // drops the warning, while status 3 with only "boom" gives an error that carries "boom". In the
  // last row "c" is lost although it is valid, because reading stops at the line before it.
  const struct {
    const char* name;
    std::string out;
    std::string err;
    int status;
    std::string reply;  // the reply, or the error's message when `fails`
    bool fails;
  } rows[] = {
      {"standard output only", "  out\n\n", "", 0, "out", false},
      {"standard error only", "", "err one\nerr two\n", 0, "err one\nerr two", false},
      {"both: standard output wins", "out\n", "err\n", 0, "out", false},
      {"blank output: standard error", " \n", "err\n", 0, "err", false},
      {"nothing at all", "", "", 0, "", false},
      {"a failure with output keeps it", "partial\n", "warning\n", 3, "partial", false},
      {"a failure without output is an error", "", "boom\n", 3, "external-cli exited with status 3: boom", true},
      {"a failure that says nothing", "", "", 1, "external-cli exited with status 1: ", true},
      {"carriage returns go, a line that is not UTF-8 ends the text", "a\r\nb\n\xff\xfe\nc\n", "", 0, "a\nb", false},
  };
  testing::FakeAgentCli fake("tool");
  const ExternalCliSettings settings{.binary = fake.path().string(), .prompt_flag = "-p", .args = {}, .model = {}};
  const std::vector<ChatMessage> messages{command_msg("user", "x")};
  int call = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The counter goes up before the run, so reply and status are scripted under the number that
    // run will get: the first row is call 1.
    fake.set_reply(++call, row.out, row.err);
    fake.set_status(call, row.status);
    auto reply = run_external_cli_agent(settings, fake.dir(), messages, {}, std::nullopt);
    ASSERT_EQ(reply.has_value(), !row.fails);
    if (row.fails) {
      EXPECT_EQ(reply.error().kind(), EngineError::Kind::Ai);
      EXPECT_EQ(reply.error().message(), row.reply);
    } else {
      EXPECT_EQ(*reply, row.reply);
    }
  }
  // The error keeps the last 2000 characters of standard error.
  fake.set_reply(++call, "", std::string(1000, 'a') + std::string(2000, 'b'));
  fake.set_status(call, 2);
  auto tail = run_external_cli_agent(settings, fake.dir(), messages, {}, std::nullopt);
  ASSERT_FALSE(tail.has_value());
  EXPECT_EQ(tail.error().message(), "external-cli exited with status 2: " + std::string(2000, 'b'));
}

TEST(RunExternalCliAgent, ResumePlansSendOnlyWhatTheSessionLacks) {
  testing::FakeAgentCli fake("claude");
  const ExternalCliSettings settings{.binary = fake.path().string(), .prompt_flag = "-p", .args = {}, .model = {}};
  const std::vector<ChatMessage> messages{command_msg("user", "a"), command_msg("assistant", "b"), command_msg("user", "c")};
  // A skip count equal to the number of messages, or beyond it as with 7 against 3, leaves the
  // bare cue instead of reading past the end. The system text is handed to each run, yet no
  // expected prompt holds it, not even with a skip count of 0.
  const struct {
    std::size_t skip;
    std::string prompt;
  } rows[] = {{0, "User: a\n\nAssistant: b\n\nUser: c\n\nAssistant:"},
              {2, "User: c\n\nAssistant:"},
              {3, "Assistant:"},
              {7, "Assistant:"}};
  int call = 0;
  for (const auto& row : rows) {
    const CliSessionPlan plan{.kind = CliSessionPlan::Kind::Resume, .session_id = "s", .session_args = {"--resume", "s"},
                              .skip_count = row.skip};
    ASSERT_TRUE(run_external_cli_agent(settings, fake.dir(), messages, plan, "sys").has_value());
    // Nothing is scripted here, so the counter can go up after the run, when the record is read.
    EXPECT_EQ(fake.call(++call).argv, (Argv{"--resume", "s", "-p", row.prompt})) << row.skip;
  }
}

TEST(RunExternalCliAgent, ALongRunIsKilledWithItsProcessGroupAtTheLimit) {
  ScopedEnv limit("CORVANE_EXTERNAL_CLI_TIMEOUT_SECS", "1");
  EXPECT_EQ(external_cli_timeout(), std::chrono::seconds(1));
  testing::FakeAgentCli fake("slow");
  // The scripted sleep is far longer than the limit of one second, so the run ends through the
  // limit and not by itself.
  fake.set_sleep(1, 300);
  const ExternalCliSettings settings{.binary = fake.path().string(), .prompt_flag = "-p", .args = {}, .model = {}};
  auto reply = run_external_cli_agent(settings, fake.dir(), std::vector<ChatMessage>{command_msg("user", "x")}, {}, std::nullopt);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message(), "external-cli timed out after 1 s");
  // The cause is checked beside the text, so a caller can recognise a timeout without reading the
  // message.
  EXPECT_TRUE(reply.error().is(EngineError::Cause::TimedOut));
  // The CLI's own child went with it.
  ASSERT_TRUE(testing::eventually([&] { return fake.sleeper_pid(1).has_value(); }));
  // A killed process that has not been reaped keeps its /proc entry in state Z. A missing status
  // file and a zombie therefore both count as gone.
  const std::filesystem::path sleeper = fmt::format("/proc/{}", *fake.sleeper_pid(1));
  EXPECT_TRUE(testing::eventually([&] {
    std::error_code error;
    const std::string status = std::filesystem::exists(sleeper / "status", error) ? testing::read_text(sleeper / "status") : "";
    return status.empty() || status.find("State:\tZ") != std::string::npos;
  }));
}

TEST(RunExternalCliAgent, TheTimeLimitSetting) {
  // Only a whole positive number within range is taken; everything else falls back to 1800
  // seconds. The last value would fit in 64 bits and is still refused as too large.
  const struct {
    std::optional<std::string> value;
    std::int64_t seconds;
  } rows[] = {{std::nullopt, 1800}, {"", 1800}, {"90", 90}, {"0", 1800}, {"-5", 1800}, {"1.5", 1800}, {"abc", 1800},
              {"99999999999999", 1800}};
  for (const auto& row : rows) {
    ScopedEnv set("CORVANE_EXTERNAL_CLI_TIMEOUT_SECS", row.value);
    EXPECT_EQ(external_cli_timeout(), std::chrono::seconds(row.seconds)) << row.value.value_or("(unset)");
  }
}

TEST(RunExternalCliAgent, TheDaemonRoadRunsTheQuotedLineBetweenMarkers) {
  testing::FakeAgentCli fake("claude");
  fake.set_reply(1, "from the daemon\n", "a warning\n");
  testing::FakeShellTool shell;
  // The lambda holds shell by reference, so it must not stay installed once this test's locals are
  // gone. The former runner is kept for the last line.
  auto previous = install_cli_daemon_runner(
      [&](const std::filesystem::path& cwd, std::string_view tool, const json::Value& args, std::stop_token) {
        return shell.run(cwd, std::string(tool), args.at("cmd").get<std::string>());
      });
  const ExternalCliSettings settings{.binary = fake.path().string(), .prompt_flag = "-p", .args = {"--y"}, .model = {}};
  const std::vector<ChatMessage> messages{command_msg("user", "it's $(touch pwned)")};

  auto reply = run_external_cli_agent(settings, fake.dir(), messages, {}, std::nullopt);
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  // The warning on standard error stays out of the reply, just as in a direct run.
  EXPECT_EQ(*reply, "from the daemon");
  ASSERT_EQ(shell.commands.size(), 1u);
  // The comparison below works only because cli_markers() returns the same markers here as it did
  // during the run.
  const CliMarkers markers = cli_markers();
  EXPECT_EQ(shell.commands[0], wrap_cli_command_line(build_cli_command_line(settings, render_cli_prompt(messages, std::nullopt), {}), markers));
  // This time the line did pass through a shell, so the unchanged argument shows that the quoting
  // held.
  EXPECT_EQ(fake.call(1).argv, (Argv{"-p", "User: it's $(touch pwned)\n\nAssistant:", "--y"}));
  EXPECT_FALSE(std::filesystem::exists(fake.dir() / "pwned"));

  // A refusal of the daemon's own is the reply, cleaned; the CLI does not run.
  shell.refusal = "denied: the shell tool needs a trusted workspace\n[exit 126]";
  // The closing "[exit 126]" line is cut from the reply. An error would turn into "?" and fail the
  // comparison.
  EXPECT_EQ(run_external_cli_agent(settings, fake.dir(), messages, {}, std::nullopt).value_or("?"),
            "denied: the shell tool needs a trusted workspace");
  EXPECT_EQ(fake.call_count(), 1);

  // No answer from the daemon: the direct run follows.
  shell.refusal.reset();
  shell.unavailable = true;
  // "reply 2" is the fake's answer to a second run with nothing scripted, so the refused attempt
  // did not count as a run.
  EXPECT_EQ(run_external_cli_agent(settings, fake.dir(), messages, {}, std::nullopt).value_or("?"), "reply 2");
  // The shell notes each line it is handed, even when it refuses or is unavailable: one answered,
  // one refused, one without an answer.
  EXPECT_EQ(shell.commands.size(), 3u);
  // An empty runner is installed when there was none before, which brings back the direct run for
  // later tests.
  install_cli_daemon_runner(previous ? *previous : CliDaemonRunner());
}

}  // namespace
}  // namespace corvane::llm::external_cli
