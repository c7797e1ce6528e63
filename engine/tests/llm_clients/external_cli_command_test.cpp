#include "llm/external_cli/external_cli_command.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "support/fake_agent_cli.h"
#include "support/temp_dir.h"

namespace corvane::llm::external_cli {
namespace {

using threads::ChatMessage;
using Argv = std::vector<std::string>;

ChatMessage msg(std::string role, std::string content) {
  ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

TEST(CliPrompt, RendersTheConversation) {
  const std::vector<ChatMessage> messages{msg("user", "Hi"), msg("assistant", "Hello"), msg("tool", " out "),
                                          msg("system", "note")};
  EXPECT_EQ(llm::external_cli::render_cli_prompt(messages, "  Be brief.  "),
            "System: Be brief.\n\nUser: Hi\n\nAssistant: Hello\n\ntool:  out \n\nSystem: note\n\nAssistant:");
  EXPECT_EQ(llm::external_cli::render_cli_prompt(messages, " "), llm::external_cli::render_cli_prompt(messages, std::nullopt));
  EXPECT_EQ(llm::external_cli::render_cli_prompt({}, std::nullopt), "Assistant:");
  EXPECT_EQ(llm::external_cli::render_cli_prompt(std::vector<ChatMessage>{msg("user", "  x")}, std::nullopt), "User:   x\n\nAssistant:");
}

TEST(CliArgv, BuildsOneArgumentPerPiece) {
  const ExternalCliSettings settings{.binary = "claude", .prompt_flag = "-p", .args = {}, .model = "sonnet"};
  EXPECT_EQ(llm::external_cli::build_cli_argv(settings, "the 'prompt'; $(rm -rf x)", {"--resume", "id-1"}),
            (Argv{"claude", "--model", "sonnet", "--resume", "id-1", "-p", "the 'prompt'; $(rm -rf x)"}));

  struct Row {
    std::optional<std::string> model;
    Argv args;
    Argv session;
    Argv expected;
  };
  const Row rows[] = {
      {" ", {}, {"", " "}, {"gemini", "-p", "P"}},
      {std::nullopt, {"--yolo", " ", "--output-format=text"}, {}, {"gemini", "-p", "P", "--yolo", "--output-format=text"}},
      // Options that would bring a second prompt are dropped, with the value they take alone.
      {std::nullopt, {"-p", "old prompt", "--keep"}, {}, {"gemini", "-p", "P", "--keep"}},
      {std::nullopt, {"--prompt", "-x"}, {}, {"gemini", "-p", "P", "-x"}},
      {std::nullopt, {"--prompt=old", "keep"}, {}, {"gemini", "-p", "P", "keep"}},
      {std::nullopt, {"-i", "a", "b", "--prompt-interactive=z", "-i"}, {}, {"gemini", "-p", "P", "b"}},
  };
  for (const Row& row : rows) {
    const ExternalCliSettings s{.binary = "gemini", .prompt_flag = "-p", .args = row.args, .model = row.model};
    EXPECT_EQ(llm::external_cli::build_cli_argv(s, "P", row.session), row.expected);
  }
}

TEST(CliEnvironment, KeepsTheAccountKeyOut) {
  ScopedEnv key("CORVANE_KEY", "secret-account-key");
  ScopedEnv trust("GEMINI_CLI_TRUST_WORKSPACE", "false");
  const auto environment = llm::external_cli::external_cli_environment();
  for (const auto& entry : environment) EXPECT_FALSE(entry.starts_with("CORVANE_KEY=")) << entry;
  EXPECT_EQ(std::count(environment.begin(), environment.end(), "GEMINI_CLI_TRUST_WORKSPACE=true"), 1);
  EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                          [](const std::string& e) { return e.starts_with("GEMINI_CLI_TRUST_WORKSPACE="); }),
            1);
}

TEST(RunExternalCliAgent, RunsTheCommandWithoutAShell) {
  testing::FakeAgentCli fake("claude");
  fake.set_reply(1, "answer\n", "warn one\nwarn two");
  ScopedEnv key("CORVANE_KEY", "secret-account-key");
  const ExternalCliSettings settings{.binary = fake.path().string(), .prompt_flag = "-p", .args = {"--verbose"}, .model = {}};
  const std::vector<ChatMessage> messages{msg("user", "it's $(touch pwned) `x` \"q\"; exit 3"), msg("assistant", "a"),
                                          msg("user", "b")};
  llm::external_cli::CliSessionPlan plan{.kind = CliSessionPlan::Kind::NewSession, .session_id = "s", .session_args = {"--session-id", "s"}};

  auto output = llm::external_cli::run_external_cli_agent(settings, fake.dir(), messages, plan, "sys");
  ASSERT_TRUE(output.has_value()) << output.error().display();
  EXPECT_EQ(*output, "answer\n[stderr] warn one\n[stderr] warn two\n");
  const auto call = fake.call(1);
  EXPECT_EQ(call.argv, (Argv{"--session-id", "s", "-p", llm::external_cli::render_cli_prompt(messages, "sys"), "--verbose"}));
  EXPECT_EQ(call.account_key, "(unset)");
  EXPECT_EQ(call.trust_workspace, "true");
  EXPECT_EQ(call.working_directory, std::filesystem::canonical(fake.dir()).string());
  EXPECT_FALSE(std::filesystem::exists(fake.dir() / "pwned"));

  // A resume sends only the messages after the skip count, without the system text.
  plan = {.kind = CliSessionPlan::Kind::Resume, .session_id = "s", .session_args = {"--resume", "s"}, .skip_count = 2};
  ASSERT_TRUE(run_external_cli_agent(settings, fake.dir(), messages, plan, "sys").has_value());
  EXPECT_EQ(fake.call(2).argv, (Argv{"--resume", "s", "-p", "User: b\n\nAssistant:", "--verbose"}));
}

TEST(RunExternalCliAgent, ReportsACommandThatCannotStart) {
  testing::TempDir dir;
  const ExternalCliSettings settings{.binary = (dir.path() / "missing").string(), .prompt_flag = "-p", .args = {}, .model = {}};
  auto output = llm::external_cli::run_external_cli_agent(settings, dir.path(), std::vector<ChatMessage>{msg("user", "x")}, {}, std::nullopt);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().kind(), EngineError::Kind::Ai);
  EXPECT_TRUE(output.error().message().starts_with("external-cli spawn failed: ")) << output.error().message();
}

}  // namespace
}  // namespace corvane::llm::external_cli
