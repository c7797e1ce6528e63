#include "tools/verification/verification_run.h"

#include <gtest/gtest.h>

#include <mutex>

#include "config/trust_store.h"
#include "core/seams.h"
#include "support/fake_docker.h"
#include "support/temp_dir.h"
#include "tools/verification/services.h"
#include "tools/verification/shell_quote.h"
#include "tools/verification/syntax_check.h"

namespace corvane::tools::verification {
namespace {

using namespace std::chrono_literals;
using corvane::testing::FakeDocker;
using corvane::testing::TempDir;
using corvane::testing::write_text;

// Syntax checks pass (a path holding "bad" fails); the smoke import gets a scripted answer.
// Records the import commands it was given.
class ScriptedExecutor final : public CommandExecutor {
 public:
  ExecOutput smoke_answer{"", "", 0, false, true};
  bool python_present = true;

  bool program_on_path(std::string_view program) const override { return program != "python3" || python_present; }
  ExecOutput run(std::string_view, std::string_view command, bool allow_network,
                 std::chrono::nanoseconds limit) const override {
    if (command.find(" -c 'import ") == std::string_view::npos) {
      bool bad = command.find("bad") != std::string_view::npos;
      return {"", bad ? "SyntaxError: invalid syntax" : "", bad ? 1 : 0, false, true};
    }
    std::lock_guard lock(mutex_);
    commands_.push_back({std::string(command), allow_network, limit});
    return smoke_answer;
  }

  struct Command {
    std::string text;
    bool network;
    std::chrono::nanoseconds limit;
  };
  std::vector<Command> smoke_commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Command> commands_;
};

class VerificationRunTest : public ::testing::Test {
 protected:
  VerifyReport verify(std::vector<std::string> changed, std::string request = "keeps sessions in redis",
                      bool smoke = true) {
    return run_verification(project.path().string(), changed, request, executor, smoke, limits);
  }

  TempDir home;
  ScopedEnv home_env{"CORVANE_HOME", home.path().string()};
  ScopedEnv shell{"CORVANE_AGENT_SHELL", "1"};
  TempDir project;
  FakeDocker docker;
  ScriptedExecutor executor;
  VerificationLimits limits{{}, 1s};
};

TEST_F(VerificationRunTest, SmokeOutcomes) {
  constexpr std::string_view kMarker = "__CORVANE_DEPS_OK__\n";
  struct Case {
    std::string label;
    bool requirements;
    ExecOutput answer;
    std::string output;
    bool passed;
    bool inconclusive;
  };
  std::vector<Case> cases = {
      {"plain import", false, {"", "", 0, false, true}, "imported `main` cleanly against the ephemeral service", true,
       false},
      {"venv import", true, {std::string(kMarker), "", 0, false, true},
       "imported `main` cleanly in a sandboxed venv with its dependencies installed", true, false},
      {"pip failed", true, {"", "one\ntwo\nthree\nERROR: No matching distribution found for nope\n", 1, false, true},
       "could not run it end-to-end here — setting up the sandboxed test venv / installing requirements failed (two "
       "three ERROR: No matching distribution found for nope); the code's syntax is verified",
       true, true},
      {"missing module, no requirements", false,
       {"", "Traceback (most recent call last):\nModuleNotFoundError: No module named 'yaml.constructor'\n", 1, false,
        true},
       "the app imports the third-party package `yaml` but there is no requirements.txt — create a requirements.txt "
       "listing `yaml` and every other third-party import the project uses (if `yaml` is meant to be a local module, "
       "fix the import instead)",
       false, false},
      {"missing module in the venv", true,
       {std::string(kMarker), "ModuleNotFoundError: No module named \"flask\"", 1, false, true},
       "the app imports `flask` but it is not installed from requirements.txt — add `flask` (and every other "
       "third-party package the project imports) to requirements.txt",
       false, false},
      {"unnamed missing module", false, {"", "ModuleNotFoundError: No module named ''", 1, false, true},
       "ModuleNotFoundError: No module named ''", false, false},
      {"other failure", false, {"out", "l1\nl2\nl3\nSyntaxError: invalid syntax\n", 1, false, true},
       "l2 l3 SyntaxError: invalid syntax", false, false},
      {"failure on standard output only", false, {"boom\n", "  ", 2, false, true}, "boom", false, false},
      {"plain import timed out", false, {"", "", std::nullopt, true, true}, "timed out", false, false},
      {"venv timed out while installing", true, {"", "", std::nullopt, true, true},
       "could not run it end-to-end here — setting up the sandboxed test venv / installing requirements failed (timed "
       "out); the code's syntax is verified",
       true, true},
      {"venv timed out while importing", true, {std::string(kMarker), "", std::nullopt, true, true}, "timed out", false,
       false},
  };
  write_text(project / "main.py", "import redis\n");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    std::filesystem::remove(project / "requirements.txt");
    if (test.requirements) write_text(project / "requirements.txt", "flask\n");
    executor.smoke_answer = test.answer;
    auto report = verify({"main.py"});
    ASSERT_TRUE(report.run);
    EXPECT_EQ(report.run->output, test.output);
    EXPECT_EQ(report.run->passed, test.passed);
    EXPECT_EQ(report.run->inconclusive, test.inconclusive);
  }
}

TEST_F(VerificationRunTest, ImportCommands) {
  std::string dir = project.path().string();
  write_text(project / "src/main.py", "import redis\n");
  write_text(project / "src/util.py", "");
  verify({"src/util.py", "src/main.py"});
  // Without requirements.txt the import runs in the entry's folder with the services' variables.
  auto commands = executor.smoke_commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].text, "cd " + shell_quote(dir + "/src") +
                                  " && PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=. REDIS_URL='redis://127.0.0.1:49153/0' "
                                  "python3 -c 'import main'");
  EXPECT_TRUE(commands[0].network);
  EXPECT_EQ(commands[0].limit, std::chrono::nanoseconds(60s));

  // requirements.txt in the working directory serves an entry in a sub-folder.
  write_text(project / "requirements.txt", "redis\n");
  executor.smoke_answer = {"__CORVANE_DEPS_OK__\n", "", 0, false, true};
  verify({"src/main.py"});
  commands = executor.smoke_commands();
  ASSERT_EQ(commands.size(), 2u);
  std::string venv = smoke_venv_dir(dir, dir + "/src/main.py");
  EXPECT_EQ(venv.substr(0, dir.size() + 22), dir + "/.corvane_verify_venv_");
  EXPECT_EQ(venv.size(), dir.size() + 22 + 16);
  EXPECT_EQ(commands[1].text,
            "cd " + shell_quote(dir + "/src") + " && V=" + shell_quote(venv) +
                " && rm -rf \"$V\" && python3 -m venv \"$V\" && \"$V/bin/pip\" install -q --disable-pip-version-check "
                "-r " + shell_quote(dir + "/requirements.txt") +
                " && printf '__CORVANE_DEPS_OK__\\n' && PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=. "
                "REDIS_URL='redis://127.0.0.1:49153/0' \"$V/bin/python\" -c 'import main'; rc=$?; rm -rf \"$V\"; exit $rc");
  EXPECT_EQ(commands[1].limit, std::chrono::nanoseconds(240s));
}

TEST_F(VerificationRunTest, RequirementsAboveTheWorkingDirectoryAreNeverUsed) {
  write_text(project / "requirements.txt", "redis\n");
  write_text(project / "app/main.py", "import redis\n");
  std::string inner = (project / "app").string();
  auto report = run_verification(inner, std::vector<std::string>{"main.py"}, "redis", executor, true, limits);
  auto commands = executor.smoke_commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].text.find("venv"), std::string::npos) << commands[0].text;
}

TEST_F(VerificationRunTest, EntryFiles) {
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::string> entry;
  };
  std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"README.md", "x.pyc", "a.js"}, std::nullopt},
      {{"lib.py", "domain.py", "app.py"}, "domain.py"},
      {{"lib.py", "util.py"}, "lib.py"},
      {{"a/server.py", "main.py"}, "a/server.py"},
      {{"wsgi.py"}, "wsgi.py"},
  };
  for (const auto& [paths, entry] : cases) EXPECT_EQ(pick_python_entry_file(paths), entry);
  EXPECT_EQ(tail_lines("a\nb\r\nc\nd\n"), "b c d");
  EXPECT_EQ(tail_lines("only"), "only");
  EXPECT_EQ(tail_lines(""), "");
}

TEST_F(VerificationRunTest, WhenNoSmokeRunHappens) {
  write_text(project / "main.py", "print(1)\n");
  write_text(project / "bad.py", "def\n");
  struct Case {
    std::string label;
    std::vector<std::string> changed;
    std::string request;
    bool smoke;
    std::size_t notes;
  };
  std::vector<Case> cases = {
      {"no service", {"main.py"}, "a calculator", true, 0},
      {"smoke not allowed", {"main.py"}, "redis", false, 0},
      {"a syntax failure", {"main.py", "bad.py"}, "redis", true, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    auto report = verify(test.changed, test.request, test.smoke);
    EXPECT_EQ(report.notes.size(), test.notes);
    EXPECT_FALSE(report.run);
  }
  EXPECT_EQ(docker.calls().size(), 0u);
  EXPECT_TRUE(executor.smoke_commands().empty());

  // No Python entry file, or no python3: services handled, but no run.
  auto report = verify({"index.js"});
  EXPECT_EQ(report.notes.size(), 1u);
  EXPECT_FALSE(report.run);
  executor.python_present = false;
  EXPECT_FALSE(verify({"main.py"}).run);
  EXPECT_EQ(docker.removed(), docker.started());
}

TEST_F(VerificationRunTest, DockerMissing) {
  docker.set_scenario({{"info", "fail"}});
  write_text(project / "requirements.txt", "psycopg2\nredis\n");
  write_text(project / "main.py", "import redis\n");
  auto report = verify({"main.py"}, "");
  ASSERT_EQ(report.notes.size(), 2u);
  EXPECT_EQ(report.notes[0],
            (ServiceNote{"PostgreSQL", docker_unavailable_note(ServiceKind::PostgreSql), false}));
  EXPECT_EQ(report.notes[1], (ServiceNote{"Redis", docker_unavailable_note(ServiceKind::Redis), false}));
  EXPECT_FALSE(report.run);
  EXPECT_EQ(docker.commands(), std::vector<std::string>{"info"});
}

TEST_F(VerificationRunTest, UntrustedDirectoryExecutesNothing) {
  ScopedEnv no_shell("CORVANE_AGENT_SHELL", std::nullopt);
  write_text(project / "main.py", "import redis\n");
  auto report = verify({"main.py"});
  ASSERT_EQ(report.checks.size(), 1u);
  // Not even the syntax checker starts: an interpreter that a file of the project could steer.
  EXPECT_EQ(report.checks[0].status, (CheckStatus{CheckStatus::Skipped{std::string(kUntrustedCheckNote)}}));
  EXPECT_EQ(report.notes, (std::vector<ServiceNote>{{"Redis", std::string(kUntrustedSmokeNote), false}}));
  EXPECT_FALSE(report.run);
  EXPECT_TRUE(docker.calls().empty());
  EXPECT_TRUE(executor.smoke_commands().empty());

  // Trusting the directory lets the smoke stage run.
  auto store = config::load_trust_store();
  config::add_trusted_dir(store, project.path().string());
  ASSERT_TRUE(config::save_trust_store(store));
  EXPECT_TRUE(verify({"main.py"}).run);
}

TEST_F(VerificationRunTest, ServicesAndTheirVariables) {
  write_text(project / "main.py", "import psycopg2, redis\n");
  struct Case {
    std::string label;
    nlohmann::json scenario;
    std::vector<ServiceNote> notes;
    std::string variables;  // in front of python3 in the import command
  };
  std::vector<Case> cases = {
      {"both ready", nlohmann::json::object(),
       {{"PostgreSQL", service_ready_note(ServiceKind::PostgreSql), true},
        {"Redis", service_ready_note(ServiceKind::Redis), true}},
       "DATABASE_URL='postgresql://corvane:mivrota@127.0.0.1:49153/corvane' POSTGRES_HOST='127.0.0.1' "
       "POSTGRES_PORT='49153' POSTGRES_USER='corvane' POSTGRES_PASSWORD='mivrota' POSTGRES_DB='corvane' "
       "REDIS_URL='redis://127.0.0.1:49153/0' "},
      {"never ready", {{"probe_failures", -1}},
       {{"PostgreSQL", service_not_ready_note(ServiceKind::PostgreSql), true},
        {"Redis", service_not_ready_note(ServiceKind::Redis), true}},
       ""},
      {"cannot start", {{"run_error", "pull access denied"}},
       {{"PostgreSQL", container_failed_note(ServiceKind::PostgreSql, "docker run failed: pull access denied"), false},
        {"Redis", container_failed_note(ServiceKind::Redis, "docker run failed: pull access denied"), false}},
       ""},
      {"port unreadable", {{"port_output", "garbage"}},
       {{"PostgreSQL", container_failed_note(ServiceKind::PostgreSql, "unparseable docker port output: garbage"), false},
        {"Redis", container_failed_note(ServiceKind::Redis, "unparseable docker port output: garbage"), false}},
       ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    FakeDocker scenario_docker(test.scenario);
    auto report = verify({"main.py"}, "");
    EXPECT_EQ(report.notes, test.notes);
    auto commands = executor.smoke_commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_NE(commands.back().text.find("PYTHONPATH=. " + test.variables + "python3 -c"), std::string::npos)
        << commands.back().text;
    // Every container started is removed, after the import ran.
    EXPECT_EQ(scenario_docker.removed(), scenario_docker.started());
    if (!scenario_docker.removed().empty()) {
      EXPECT_EQ(scenario_docker.commands().back(), "rm");
    }
  }
}

}  // namespace
}  // namespace corvane::tools::verification
