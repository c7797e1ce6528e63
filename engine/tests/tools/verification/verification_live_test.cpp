// Verification runs with the real sandboxed executor and Debian's toolchains. The scripted
// `docker` stands in for the Docker command line; for Redis it runs Debian's redis-server on a
// free loopback port, so the project's import really talks to a database.
#include "tools/verification/verification_run.h"

#include <gtest/gtest.h>

#include "config/trust_store.h"
#include "core/seams.h"
#include "support/fake_docker.h"
#include "support/temp_dir.h"
#include "tools/verification/docker_command.h"
#include "tools/verification/services.h"

namespace corvane::tools::verification {
namespace {

using namespace std::chrono_literals;
using corvane::testing::FakeDocker;
using corvane::testing::TempDir;
using corvane::testing::write_text;

class VerificationLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = config::load_trust_store();
    config::add_trusted_dir(store, project.path().string());
    ASSERT_TRUE(config::save_trust_store(store));
  }

  // Debian's python3 (which has python3-redis and venv), never an interpreter of the user's.
  ScopedEnv debian_path() { return ScopedEnv("PATH", docker.bin_dir().string() + ":/usr/sbin:/usr/bin:/sbin:/bin"); }

  TempDir home;
  ScopedEnv home_env{"CORVANE_HOME", home.path().string()};
  TempDir project;
  FakeDocker docker{nlohmann::json{{"redis", true}}};
  SandboxedExecutor executor;
};

TEST_F(VerificationLiveTest, ImportAgainstARealRedis) {
  auto path = debian_path();
  write_text(project / "main.py",
             "import os\nimport redis\n"
             "client = redis.Redis.from_url(os.environ['REDIS_URL'])\n"
             "client.set('corvane', 'ok')\n"
             "assert client.get('corvane') == b'ok'\n");
  auto report = run_verification(project.path().string(), std::vector<std::string>{"main.py"}, "", executor, true);
  ASSERT_EQ(report.checks.size(), 1u);
  EXPECT_TRUE(report.checks[0].status.passed()) << report.checks[0].status.message();
  EXPECT_EQ(report.notes, (std::vector<ServiceNote>{{"Redis", service_ready_note(ServiceKind::Redis), true}}));
  ASSERT_TRUE(report.run);
  EXPECT_EQ(report.run->output, "imported `main` cleanly against the ephemeral service");
  EXPECT_TRUE(report.run->passed);
  ASSERT_EQ(docker.started().size(), 1u);
  EXPECT_EQ(docker.calls().back(), (std::vector<std::string>{"rm", "-f", docker.started()[0]}));
}

TEST_F(VerificationLiveTest, AppThatCannotReachItsDatabaseFails) {
  auto path = debian_path();
  docker.set_scenario({{"port_output", "127.0.0.1:1\n"}, {"probe_failures", 0}});
  write_text(project / "main.py",
             "import os, redis\nredis.Redis.from_url(os.environ.get('REDIS_URL', 'redis://127.0.0.1:1/0')).ping()\n");
  auto report = run_verification(project.path().string(), std::vector<std::string>{"main.py"}, "", executor, true);
  ASSERT_TRUE(report.run);
  EXPECT_FALSE(report.run->passed);
  EXPECT_NE(report.run->output.find("ConnectionError"), std::string::npos) << report.run->output;
}

TEST_F(VerificationLiveTest, PipFailingOfflineIsInconclusive) {
  auto path = debian_path();
  write_text(project / "main.py", "import redis\n");
  write_text(project / "requirements.txt", "./no-such-local-package\n");
  auto report = run_verification(project.path().string(), std::vector<std::string>{"main.py"}, "", executor, true);
  ASSERT_TRUE(report.run);
  EXPECT_TRUE(report.run->passed);
  EXPECT_TRUE(report.run->inconclusive);
  EXPECT_TRUE(report.run->output.starts_with("could not run it end-to-end here — setting up the sandboxed test venv"))
      << report.run->output;
  // The venv folder is gone again.
  for (const auto& entry : std::filesystem::directory_iterator(project.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".corvane_verify_venv_")) << entry.path();
  }
}

TEST_F(VerificationLiveTest, HangingImportIsKilledAtTheLimit) {
  auto path = debian_path();
  write_text(project / "main.py", "import time\n# redis later\ntime.sleep(60)\n");
  VerificationLimits limits;
  limits.smoke.plain_import = 1s;
  auto report =
      run_verification(project.path().string(), std::vector<std::string>{"main.py"}, "", executor, true, limits);
  ASSERT_TRUE(report.run);
  EXPECT_EQ(report.run->output, "timed out");
  EXPECT_FALSE(report.run->passed);
  EXPECT_EQ(docker.removed(), docker.started());
}

// The host's own Docker client, where its engine does not answer (a machine without internet
// has a client but no running engine): the project is checked, nothing claims a service was
// tested, and no import runs.
TEST(VerificationHostDocker, UnansweredDockerRunsNothing) {
  if (run_docker({"info"}, 8).ok) GTEST_SKIP() << "this host's Docker answers; the scripted docker covers the rest";
  TempDir home;
  ScopedEnv home_env("CORVANE_HOME", home.path().string());
  TempDir project;
  auto store = config::load_trust_store();
  config::add_trusted_dir(store, project.path().string());
  ASSERT_TRUE(config::save_trust_store(store));
  write_text(project / "main.py", "import redis\n");
  SandboxedExecutor executor;
  auto report = run_verification(project.path().string(), std::vector<std::string>{"main.py"}, "", executor, true);
  EXPECT_EQ(report.notes, (std::vector<ServiceNote>{{"Redis", docker_unavailable_note(ServiceKind::Redis), false}}));
  EXPECT_NE(report.notes[0].text.find("Docker isn't available here"), std::string::npos);
  EXPECT_FALSE(report.run);
}

}  // namespace
}  // namespace corvane::tools::verification
