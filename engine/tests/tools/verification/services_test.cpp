#include "tools/verification/services.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>

#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::tools::verification {
namespace {

using corvane::testing::TempDir;
using corvane::testing::write_text;
using Kinds = std::vector<ServiceKind>;

TEST(VerificationServices, Detection) {
  struct Case {
    std::string label;
    std::map<std::string, std::string> files;
    std::vector<std::string> changed;
    std::string request;
    Kinds expected;
  };
  std::string big_prefix(65'531, 'x');
  std::vector<Case> cases = {
      {"nothing", {{"main.py", "print(1)\n"}}, {"main.py"}, "build a calculator", {}},
      {"request alone", {}, {}, "cache sessions in Redis", {ServiceKind::Redis}},
      {"both, in order", {{"requirements.txt", "redis\npsycopg2-binary\n"}}, {}, "", Kinds{ServiceKind::PostgreSql, ServiceKind::Redis}},
      {"comment in any case", {{"app.py", "# maybe MONGO later\n"}}, {"app.py"}, "", {ServiceKind::MongoDb}},
      {"port number", {{"app.js", "connect(3306)"}}, {"app.js"}, "", {ServiceKind::MySql}},
      {"every manifest", {{"Cargo.toml", "pq://x"}, {"go.mod", "aiomysql"}}, {}, "", Kinds{ServiceKind::PostgreSql, ServiceKind::MySql}},
      {"unlisted file is not read", {{"notes.md", "redis"}}, {}, "", {}},
      {"not UTF-8", {{"a.py", "redis \xff"}}, {"a.py"}, "", {}},
      {"missing changed file", {}, {"gone.py"}, "", {}},
      {"needle inside the first 64 KiB", {{"big.py", big_prefix + "redis"}}, {"big.py"}, "", {ServiceKind::Redis}},
      {"needle past 64 KiB", {{"big.py", big_prefix + "xredis"}}, {"big.py"}, "", {}},
      {"character at the cut dropped", {{"big.py", std::string(65'535, 'x') + "\xc3\xa9" + "mongo"}}, {"big.py"}, "", {}},
  };
  for (const auto& test : cases) {
    TempDir dir;
    for (const auto& [name, content] : test.files) write_text(dir / name, content);
    EXPECT_EQ(detect_services(dir.path().string(), test.changed, test.request), test.expected) << test.label;
  }

  // An absolute changed path stands for itself.
  TempDir elsewhere;
  write_text(elsewhere / "db.py", "import asyncpg\n");
  TempDir dir;
  std::vector<std::string> changed = {(elsewhere / "db.py").string()};
  EXPECT_EQ(detect_services(dir.path().string(), changed, ""), Kinds{ServiceKind::PostgreSql});
}

TEST(VerificationServices, CommandLinesAndVariables) {
  EXPECT_EQ(docker_run_args(ServiceKind::PostgreSql, "corvane-verify-1-0"),
            (std::vector<std::string>{"docker", "run", "-d", "--rm", "--name", "corvane-verify-1-0", "-p",
                                      "127.0.0.1::5432", "-e", "POSTGRES_USER=corvane", "-e",
                                      "POSTGRES_PASSWORD=mivrota", "-e", "POSTGRES_DB=corvane",
                                      "postgres:16-alpine"}));
  EXPECT_EQ(docker_run_args(ServiceKind::Redis, "n"),
            (std::vector<std::string>{"docker", "run", "-d", "--rm", "--name", "n", "-p", "127.0.0.1::6379",
                                      "redis:7-alpine"}));
  EXPECT_EQ(docker_run_args(ServiceKind::MongoDb, "n").back(), "mongo:7");
  EXPECT_EQ(service_probe_command(ServiceKind::Redis), (std::vector<std::string>{"redis-cli", "ping"}));
  EXPECT_EQ(service_env_vars(ServiceKind::Redis, 49153),
            (std::vector<std::pair<std::string, std::string>>{{"REDIS_URL", "redis://127.0.0.1:49153/0"}}));
  EXPECT_EQ(service_env_vars(ServiceKind::MySql, 7),
            (std::vector<std::pair<std::string, std::string>>{{"DATABASE_URL", "mysql://root:mivrota@127.0.0.1:7/corvane"},
                                                              {"MYSQL_HOST", "127.0.0.1"},
                                                              {"MYSQL_PORT", "7"}}));

  // One setting carries the password into the container, the probe and the variables.
  ScopedEnv password("CORVANE_VERIFY_DB_PASSWORD", "s3cret");
  auto mysql = docker_run_args(ServiceKind::MySql, "n");
  EXPECT_NE(std::find(mysql.begin(), mysql.end(), "MYSQL_ROOT_PASSWORD=s3cret"), mysql.end());
  EXPECT_EQ(service_probe_command(ServiceKind::MySql),
            (std::vector<std::string>{"mysqladmin", "ping", "-uroot", "-ps3cret", "--silent"}));
  EXPECT_EQ(service_env_vars(ServiceKind::MongoDb, 27017),
            (std::vector<std::pair<std::string, std::string>>{{"MONGODB_URI", "mongodb://corvane:s3cret@127.0.0.1:27017/"}}));
  EXPECT_EQ(service_env_vars(ServiceKind::PostgreSql, 5)[0].second, "postgresql://corvane:s3cret@127.0.0.1:5/corvane");
}

TEST(VerificationServices, PublishedPort) {
  struct Case {
    std::string output;
    std::optional<std::uint16_t> expected;
  };
  std::vector<Case> cases = {
      {"0.0.0.0:49153\n[::]:49153\n", 49153},
      {"127.0.0.1:49153\r\n", 49153},
      {"  127.0.0.1: +49153  \n", 49153},
      {"[::1]:6000", 6000},
      {"49153", 49153},
      {"127.0.0.1:65535", 65535},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:-1", std::nullopt},
      {"127.0.0.1:49153abc", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"Error: No such container", std::nullopt},
      {"", std::nullopt},
      {"\n127.0.0.1:49153", std::nullopt},
  };
  for (const auto& [output, expected] : cases) EXPECT_EQ(parse_published_port(output), expected) << output;
}

TEST(VerificationServices, ContainerNamesCountUp) {
  std::string prefix = "corvane-verify-" + std::to_string(::getpid()) + "-";
  std::string first = next_service_container_name();
  std::string second = next_service_container_name();
  ASSERT_TRUE(first.starts_with(prefix)) << first;
  EXPECT_EQ(std::stoul(second.substr(prefix.size())), std::stoul(first.substr(prefix.size())) + 1);
}

TEST(VerificationServices, NoteTexts) {
  EXPECT_EQ(docker_unavailable_note(ServiceKind::Redis),
            "needs Redis but Docker isn't available here, so I could NOT run an integration test against it — "
            "install/start Docker, or run a Redis yourself, to verify the data path");
  EXPECT_EQ(container_failed_note(ServiceKind::MySql, "boom"),
            "tried to start MySQL in Docker but it failed (boom); skipped the integration test");
  EXPECT_EQ(service_ready_note(ServiceKind::PostgreSql),
            "PostgreSQL wasn't running, so I started an ephemeral postgres:16-alpine in Docker, confirmed it was "
            "reachable, and removed it afterward");
  EXPECT_EQ(service_not_ready_note(ServiceKind::MongoDb),
            "started an ephemeral MongoDB in Docker but it didn't become ready in time; removed it");
}

}  // namespace
}  // namespace corvane::tools::verification
