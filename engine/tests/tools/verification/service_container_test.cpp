#include "tools/verification/service_container.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_docker.h"

namespace corvane::tools::verification {
namespace {

using namespace std::chrono_literals;
using corvane::testing::FakeDocker;
using Call = std::vector<std::string>;

TEST(VerificationContainers, StartProbeAndRemove) {
  FakeDocker docker;
  EXPECT_TRUE(docker_available());
  std::string name;
  {
    auto container = start_service_container(ServiceKind::Redis);
    ASSERT_TRUE(container) << container.error();
    name = container->name();
    EXPECT_EQ(container->host_port(), 49153);
    EXPECT_TRUE(wait_service_ready(*container, 5s));
    // Moving the container hands the removal on; the moved-from object removes nothing.
    ServiceContainer moved = std::move(*container);
    EXPECT_EQ(docker.removed(), std::vector<std::string>{});
  }
  EXPECT_EQ(docker.calls(), (std::vector<Call>{{"info"},
                                               {"run", "-d", "--rm", "--name", name, "-p", "127.0.0.1::6379",
                                                "redis:7-alpine"},
                                               {"port", name, "6379/tcp"},
                                               {"exec", name, "redis-cli", "ping"},
                                               {"rm", "-f", name}}));
}

TEST(VerificationContainers, FailuresBecomeTextsAndStartedContainersAreRemoved) {
  struct Case {
    nlohmann::json scenario;
    std::string error;
    bool started;
  };
  std::vector<Case> cases = {
      {{{"run_error", "  Unable to find image  "}}, "docker run failed: Unable to find image", false},
      {{{"port_error", "no public port"}}, "could not resolve published port: no public port", true},
      {{{"port_output", "garbage\n"}}, "unparseable docker port output: garbage", true},
      {{{"port_output", "127.0.0.1:+49153\n"}}, "", true},
  };
  for (const auto& [scenario, error, started] : cases) {
    SCOPED_TRACE(scenario.dump());
    FakeDocker docker(scenario);
    {
      auto container = start_service_container(ServiceKind::MongoDb);
      EXPECT_EQ(container ? "" : container.error(), error);
    }
    EXPECT_EQ(docker.started().size(), started ? 1u : 0u);
    EXPECT_EQ(docker.removed(), docker.started());
  }
}

TEST(VerificationContainers, ReadinessRetriesUntilTheLimit) {
  FakeDocker docker(nlohmann::json{{"probe_failures", 2}});
  auto container = start_service_container(ServiceKind::PostgreSql);
  ASSERT_TRUE(container);
  EXPECT_TRUE(wait_service_ready(*container, 30s));
  auto commands = docker.commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "exec"), 3);

  docker.set_scenario({{"probe_failures", -1}});
  EXPECT_FALSE(wait_service_ready(*container, 0ms));
  commands = docker.commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "exec"), 4);
  EXPECT_EQ(docker.calls()[3], (Call{"exec", container->name(), "pg_isready", "-U", "corvane"}));
}

TEST(VerificationContainers, DockerThatDoesNotAnswer) {
  FakeDocker docker(nlohmann::json{{"info", "fail"}});
  EXPECT_FALSE(docker_available());
}

}  // namespace
}  // namespace corvane::tools::verification
