// The shell side of external agent command lines: quoting, the quoted command line, the
// markers, and cutting the CLI's answer out of the daemon shell tool's output. The quoted line
// is run by the real /bin/sh (dash here) to show it hands the program exactly the argument
// vector of the direct run.

#include "llm/external_cli/cli_shell_line.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "llm/external_cli/external_cli_command.h"
#include "platform/process.h"
#include "support/fake_agent_cli.h"

namespace corvane::llm::external_cli {
namespace {

using Argv = std::vector<std::string>;

TEST(ShellQuote, QuotesEveryText) {
  const struct {
    const char* text;
    const char* quoted;
  } rows[] = {
      {"", "''"}, {"abc", "'abc'"}, {"it's", "'it'\\''s'"}, {"'", "''\\'''"}, {"a b $x `y`", "'a b $x `y`'"},
  };
  for (const auto& row : rows) EXPECT_EQ(shell_quote(row.text), row.quoted) << row.text;
}

TEST(CliCommandLine, QuotesAllButTheEnginesOwnWords) {
  const ExternalCliSettings settings{
      .binary = "agent", .prompt_flag = "-p", .args = {"--verbose", "--prompt", "x", "--yolo"}, .model = "m1"};
  EXPECT_EQ(build_cli_command_line(settings, "hello", {}), "'agent' --model 'm1' -p 'hello' '--verbose' '--yolo'");
  const ExternalCliSettings plain{.binary = "c", .prompt_flag = "-p", .args = {"--prompt=abc", "-p", "--json"}, .model = " "};
  EXPECT_EQ(build_cli_command_line(plain, "it's", {"--resume", "", "s1"}), "'c' '--resume' 's1' -p 'it'\\''s' '--json'");
}

TEST(CliCommandLine, TheShellHandsTheProgramTheDirectRunsArguments) {
  testing::FakeAgentCli fake("agent");
  const ExternalCliSettings settings{
      .binary = fake.path().string(), .prompt_flag = "-p", .args = {"--verbose", "--x='y'", ""}, .model = "m'1"};
  const std::vector<std::string> prompts = {
      "User: it's $(touch pwned) `touch pwned2` \"q\" \\n; exit 3\n\nAssistant:", "'", "", "a\nb\tc\\", "$HOME ~ * ?"};
  int call = 0;
  for (const std::string& prompt : prompts) {
    SCOPED_TRACE(prompt);
    const std::string line = build_cli_command_line(settings, prompt, {"--session-id", "s 1"});
    platform::ProcessSpec spec{.argv = {"/bin/sh", "-c", line}, .environment = platform::current_environment(),
                               .working_directory = fake.dir()};
    auto ran = platform::run_process(spec);
    ASSERT_TRUE(ran.has_value());
    ASSERT_EQ(ran->exit_code, 0) << ran->stderr_text;
    Argv direct = build_cli_argv(settings, prompt, {"--session-id", "s 1"});
    direct.erase(direct.begin());
    EXPECT_EQ(fake.call(++call).argv, direct);
  }
  EXPECT_FALSE(std::filesystem::exists(fake.dir() / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(fake.dir() / "pwned2"));
}

TEST(CliMarkers, BuiltFromTheProcessIdAndPrintedOnLinesOfTheirOwn) {
  const CliMarkers markers = cli_markers();
  EXPECT_EQ(markers.begin, fmt::format("__CORVANE_EXTCLI_{}__BEGIN", ::getpid()));
  EXPECT_EQ(markers.end, fmt::format("__CORVANE_EXTCLI_{}__END", ::getpid()));
  EXPECT_EQ(wrap_cli_command_line("'a' -p 'b'", {"B", "E"}), "printf '%s\\n' 'B'; 'a' -p 'b'; printf '%s\\n' 'E'");
  platform::ProcessSpec spec{.argv = {"/bin/sh", "-c", wrap_cli_command_line("echo mid", {"B", "E"})},
                             .environment = platform::current_environment()};
  EXPECT_EQ(platform::run_process(spec)->stdout_text, "B\nmid\nE\n");
}

TEST(CliMarkers, ExtractingTheAnswer) {
  const struct {
    const char* name;
    std::string text;
    std::string reply;
  } rows[] = {
      {"between the markers", "noise\nB\n  the answer \nE\n[exit 0]", "the answer"},
      {"first begin, last end", "B\nx\nB\ny\nE\nz\nE\n", "x\nB\ny\nE\nz"},
      {"blank between: the standard-error tail alone", "B\n\nE\n\n[stderr] it broke\n[exit 1]", "it broke"},
      {"no markers: a refusal cleaned", "denied: shell is not allowed here\n[exit 126]", "denied: shell is not allowed here"},
      {"end before begin", "E\nB\nreply\n[exit 0]", "E\nB\nreply"},
      {"adjacent markers: the cleaned tail", "BE tail", "tail"},
      {"nothing at all", "", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(extract_marked_output(row.text, "B", "E"), row.reply) << row.name;
  EXPECT_EQ(extract_marked_output("xAB", "AB", "B"), "xAB") << "an end marker inside the begin marker";
}

TEST(CliShellOutput, Cleaning) {
  const struct {
    std::string text;
    std::string cleaned;
  } rows[] = {
      {"out\n[exit 0]", "out"},
      {"out\n[stderr] err\n[exit 2]  \n", "out\nerr"},
      {"[stderr] only errors\n[exit 1]", "only errors"},
      {"[exit 0]", ""},
      {"[exit ]", ""},
      {"[exit 0] trailing", "[exit 0] trailing"},
      {"out\n[exit 0] and more", "out\n[exit 0] and more"},
      {"a\n[exit 1]\nb\n[exit 2]", "a\n[exit 1]\nb"},
      {"a\n[stderr] b\n[stderr] c", "a\nb\n[stderr] c"},
      {"[stderr]x", "[stderr]x"},
      {"  plain  ", "plain"},
  };
  for (const auto& row : rows) EXPECT_EQ(clean_shell_output(row.text), row.cleaned) << row.text;
}

}  // namespace
}  // namespace corvane::llm::external_cli
