// What a tool action sees inside the enclosed daemon: the engine's secrets are hidden, the
// account key is not in its environment, the project directory is writable and its protected
// folders are not (the tool sandbox nested in the enclosure).

#include <unistd.h>

#include <gtest/gtest.h>

#include "config/trust_store.h"
#include "core/seams.h"
#include "daemon/daemon_handle.h"
#include "daemon/launcher.h"
#include "daemon/tool_exec.h"
#include "platform/sandbox.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace corvane::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DaemonEnclosureRun, ATrustedShellActionSeesNoSecretsAndWritesTheProject) {
  if (platform::bwrap_enclosure() != platform::EnclosureProbeResult::Enforced) {
    FAIL() << "bubblewrap does not work on this machine: the daemon cannot be enclosed";
  }
  testing::TempDir root;
  const fs::path home = root / "home", project = root / "project", runtime = root / "runtime";
  fs::create_directories(project);
  fs::create_directories(home / "catalog");
  testing::write_text(home / "catalog" / "secret.key", "SECRET-KEY-BYTES");
  testing::write_text(home / "auth.json", R"({"token":"SESSION-TOKEN"})");
  testing::write_text(home / "env-vault.json", R"({"API":"VAULT-VALUE"})");
  ScopedEnv home_env("CORVANE_HOME", home.string());
  ScopedEnv runtime_env("CORVANE_RUNTIME_DIR", runtime.string());
  ScopedEnv key("CORVANE_KEY", "ck_account_key_in_the_engine");
  ScopedEnv linger("CORVANE_DAEMON_LINGER", "2");
  corvane::testing::ScopedCurrentDir cwd(project);
  auto store = config::load_trust_store();
  config::add_trusted_dir(store, project.string());
  ASSERT_TRUE(config::save_trust_store(store));

  DaemonHandleOptions options;
  options.endpoint_hosts = std::vector<std::string>{};
  const DaemonLaunch launch{.extra_args = {"--mock"}, .executable = testing::corvane_binary()};
  options.start_daemon = [launch](const fs::path& socket, std::stop_token stop) {
    return start_runtime_daemon(socket, stop, launch);
  };
  DaemonToolRunner runner(std::make_shared<DaemonHandle>(options));

  const std::string look = "cat " + (home / "catalog" / "secret.key").string() + " " + (home / "auth.json").string() +
                           " " + (home / "env-vault.json").string() + " 2>&1; echo \"key=[$CORVANE_KEY]\"";
  auto seen = runner.exec(project, "shell", json::Value{{"cmd", look}});
  ASSERT_TRUE(seen) << "the daemon ran no action";
  EXPECT_EQ(seen->output.find("SECRET-KEY-BYTES"), std::string::npos) << seen->output;
  EXPECT_EQ(seen->output.find("SESSION-TOKEN"), std::string::npos) << seen->output;
  EXPECT_EQ(seen->output.find("VAULT-VALUE"), std::string::npos) << seen->output;
  EXPECT_NE(seen->output.find("key=[]"), std::string::npos) << seen->output;
  // The action runs in the tool sandbox nested in the enclosure: the workspace's protected
  // folders stay out of its reach.
  auto planted = runner.exec(project, "shell", json::Value{{"cmd", "mkdir -p .corvane && touch .corvane/allow.json"}});
  ASSERT_TRUE(planted);
  // The command ran and its touch failed: a completed action whose exit code says so.
  EXPECT_EQ(planted->status, ActionStatus::Ok) << planted->output;
  EXPECT_EQ(planted->cause, std::optional<std::string>("exit 1")) << planted->output;
  EXPECT_FALSE(fs::exists(project / ".corvane" / "allow.json")) << planted->output;

  auto written = runner.exec(project, "write_file", json::Value{{"path", "out.txt"}, {"content", "from the daemon"}});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->status, ActionStatus::Ok) << written->output;
  EXPECT_EQ(testing::read_text(project / "out.txt"), "from the daemon");
  // Nothing the daemon could write reached the engine's hidden folders.
  EXPECT_EQ(testing::read_text(home / "auth.json"), R"({"token":"SESSION-TOKEN"})");
}

}  // namespace
}  // namespace corvane::daemon
