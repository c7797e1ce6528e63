#pragma once
// Tables of whole agent runs whose tools go to a daemon, one road a row: the stand-in daemon
// that sends each result's status, one that sends none (an earlier release), or the built
// daemon in its enclosure (its weightless mock engine). The fixture gives such runs their
// surroundings (a home, a runtime folder, the local daemon switched on, no container checks,
// no tool sandbox, a short linger) and ends the row's daemon handle with the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "agent/finish_support.h"
#include "config/trust_store.h"
#include "daemon/daemon_handle.h"
#include "daemon/launcher.h"
#include "platform/sandbox.h"
#include "support/build_paths.h"
#include "support/fake_model_daemon.h"
#include "support/temp_dir.h"

namespace corvane::agent::testing {

enum class DaemonRoad { SendsStatus, SendsNoStatus, BuiltAndEnclosed };

inline std::string_view daemon_road_name(DaemonRoad road) {
  switch (road) {
    case DaemonRoad::SendsStatus: return "a daemon that sends the status";
    case DaemonRoad::SendsNoStatus: return "a daemon that sends no status";
    case DaemonRoad::BuiltAndEnclosed: return "the built daemon in its enclosure";
  }
  return "";
}

class DaemonRoadRows : public ::testing::Test {
 protected:
  ~DaemonRoadRows() override {
    // The next test attaches with a handle of its own.
    daemon::install_daemon_handle(nullptr);
  }

  // Puts the run's workspace in the trust store.
  void trust_workspace() {
    auto store = config::load_trust_store();
    config::add_trusted_dir(store, fx.workspace().string());
    ASSERT_TRUE(config::save_trust_store(store));
  }

  // Starts the row's daemon for runs in the fixture's workspace.
  void start(DaemonRoad road) {
    if (road != DaemonRoad::BuiltAndEnclosed) {
      fake.emplace(runtime_dir.path());
      fake->send_statuses(road == DaemonRoad::SendsStatus);
      return;
    }
    ASSERT_EQ(platform::bwrap_enclosure(), platform::EnclosureProbeResult::Enforced)
        << "bubblewrap does not work on this machine: the daemon cannot be enclosed";
    cwd.emplace(fx.workspace());
    daemon::DaemonHandleOptions options;
    options.endpoint_hosts = std::vector<std::string>{};
    const daemon::DaemonLaunch launch{.extra_args = {"--mock"}, .executable = corvane::testing::corvane_binary()};
    options.start_daemon = [launch](const std::filesystem::path& socket, std::stop_token stop) {
      return daemon::start_runtime_daemon(socket, stop, launch);
    };
    daemon::install_daemon_handle(std::make_shared<daemon::DaemonHandle>(options));
  }

  corvane::testing::TempDir home;
  ScopedEnv home_env{"CORVANE_HOME", home.path().string()};
  corvane::testing::TempDir runtime_dir;
  ScopedEnv runtime_env{"CORVANE_RUNTIME_DIR", runtime_dir.path().string()};
  corvane::testing::TempDir missions;
  ScopedEnv missions_env{"CORVANE_MISSIONS_DIR", missions.path().string()};
  ScopedEnv lmd{"CORVANE_LMD", "1"};
  ScopedEnv docker{"CORVANE_VERIFY_DOCKER", "0"};
  ScopedEnv sandbox{"CORVANE_SANDBOX", "0"};
  ScopedEnv linger{"CORVANE_DAEMON_LINGER", "2"};
  FinishFixture fx;
  std::optional<corvane::testing::FakeModelDaemon> fake;
  std::optional<corvane::testing::ScopedCurrentDir> cwd;
};

}  // namespace corvane::agent::testing
