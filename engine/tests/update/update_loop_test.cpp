#include "update/update_loop.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "update/staged_update.h"
#include "support/eventually.h"
#include "support/fake_release_server.h"
#include "support/temp_dir.h"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::FakeReleaseServer;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
using Lines = std::vector<std::string>;

TEST(UpdateLoopSettingsTest, ChannelAndPeriod) {
  struct ChannelCase {
    std::optional<std::string> env;
    std::string channel;
  };
  const ChannelCase channels[] = {
      {std::nullopt, "stable"}, {"", "stable"}, {"\xff", "stable"}, {" beta", " beta"}, {"nightly", "nightly"},
  };
  for (const auto& c : channels) {
    ScopedEnv env("CORVANE_UPDATE_CHANNEL", c.env);
    EXPECT_EQ(update_channel(), c.channel);
  }

  using std::chrono::seconds;
  struct PeriodCase {
    std::optional<std::string> env;
    seconds period;
  };
  const PeriodCase periods[] = {
      {std::nullopt, seconds(21600)}, {"abc", seconds(21600)}, {"-5", seconds(21600)}, {" 60", seconds(21600)},
      {"+60", seconds(60)},           {"60", seconds(60)},     {"0", seconds(21600)},  {"+", seconds(21600)},
      {"18446744073709551615", kMaxUpdateCheckPeriod},         {"18446744073709551616", seconds(21600)},
  };
  for (const auto& c : periods) {
    ScopedEnv env("CORVANE_UPDATE_CHECK_SECS", c.env);
    EXPECT_EQ(update_check_period(), c.period) << c.env.value_or("(unset)");
  }
}

class UpdateCycleTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeReleaseServer server;
  ScopedEnv origin{"CORVANE_RELEASES_API", server.origin()};
  ScopedEnv update_dir{"CORVANE_UPDATE_DIR", (dir / "update").string()};
  UpdateLoopDeps deps{{}, dir / "app" / "corvane"};
  const std::string& elf = FakeReleaseServer::elf_artifact();

  void SetUp() override { write_text(deps.executable, "running binary"); }

  Lines cycle() {
    ScopedStatusCapture capture;
    run_update_cycle("stable", deps);
    return capture.lines();
  }
  void offer(std::string_view version, const std::string& url, std::string checksum, bool critical = false) {
    server.set_answer(200, FakeReleaseServer::release_answer(version, url, checksum, critical));
  }
};

TEST_F(UpdateCycleTest, StagesANewReleaseOnceAndLeavesTheExecutableAlone) {
  offer("1.2.0", server.add_artifact("corvane", elf), FakeReleaseServer::checksum_of(elf));
  EXPECT_EQ(cycle(), (Lines{"corvane: self-update 1.2.0 staged \xe2\x80\x94 applies on next start"}));
  auto pending = read_pending_update();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->version, "1.2.0");
  EXPECT_EQ(read_text(pending->path), elf);
  EXPECT_EQ(read_text(deps.executable), "running binary");

  // Already staged: neither downloaded nor announced again, even when the staged file differs.
  write_text(pending->path, std::string("\x7f" "ELF other", 9));
  EXPECT_EQ(cycle(), Lines{});
  EXPECT_EQ(server.download_count(), 1u);
}

TEST_F(UpdateCycleTest, CriticalReleaseIsAppliedOnDiskWithItsRestartLine) {
  offer("1.3.0", server.add_artifact("corvane", elf), FakeReleaseServer::checksum_of(elf), true);
  EXPECT_EQ(cycle(), (Lines{"corvane: self-update 1.3.0 staged \xe2\x80\x94 applies on next start",
                            "corvane: CRITICAL update 1.3.0 applied on disk \xe2\x80\x94 RESTART REQUIRED"}));
  EXPECT_EQ(read_text(deps.executable), elf);
  EXPECT_FALSE(read_pending_update());
  EXPECT_FALSE(fs::exists(dir / "app" / "corvane.old"));
}

TEST_F(UpdateCycleTest, FailedDownloadsAndStagingsPrintOneLineAndStageNothing) {
  const std::string html = "<!DOCTYPE html><p>sign in</p>";
  struct Case {
    std::string artifact;
    std::string bytes;
    int status;
    std::string checksum;
    std::string line;
  };
  const Case cases[] = {
      {"missing", "", 404, "sha256:00",
       "corvane: self-update 1.2.0 download failed: release service returned HTTP 404"},
      {"unsummed", elf, 200, "",
       "corvane: self-update 1.2.0 download failed: checksum mismatch \xe2\x80\x94 update aborted"},
      {"page", html, 200, FakeReleaseServer::checksum_of(html),
       "corvane: self-update 1.2.0 stage failed: refusing update 1.2.0: the downloaded artifact is not a native "
       "linux executable (starts [3c, 21, 44, 4f]) \xe2\x80\x94 your current binary is untouched"},
  };
  for (const auto& c : cases) {
    offer("1.2.0", server.add_artifact(c.artifact, c.bytes, c.status), c.checksum, true);
    EXPECT_EQ(cycle(), Lines{c.line});
    EXPECT_FALSE(read_pending_update());
    EXPECT_EQ(read_text(deps.executable), "running binary");
  }
  // A version that cannot name a file is downloaded but never staged.
  offer("../1.2.0", server.add_artifact("corvane", elf), FakeReleaseServer::checksum_of(elf));
  EXPECT_EQ(cycle(), Lines{"corvane: self-update ../1.2.0 stage failed: refusing update ../1.2.0: the version is not "
                           "a release version"});
  EXPECT_FALSE(fs::exists(dir / "update" / "corvane-.."));
}

TEST_F(UpdateCycleTest, NothingHappensWithoutANewReleaseOrAnArtifact) {
  const std::string url = server.add_artifact("corvane", elf);
  const std::string nested_not_available =
      R"({"updateAvailable":false,"release":{"version":"9.0.0"},"version":"9.0.0","forced":true,)"
      R"("artifact":{"url":")" + url + R"("}})";
  const std::string flat_other_platform =
      R"({"version":"9.0.0","artifacts":[{"platform":"windows","arch":"amd64","url":")" + url + R"("}]})";
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {200, nested_not_available}, {200, flat_other_platform}, {500, "oops"}, {200, "not json"}}) {
    server.set_answer(status, body);
    EXPECT_EQ(cycle(), Lines{}) << body;
  }
  EXPECT_EQ(server.query_count(), 4u);
  EXPECT_EQ(server.download_count(), 0u);
}

TEST_F(UpdateCycleTest, LoopChecksAtOnceThenEveryPeriod) {
  server.set_answer(200, "{}");
  {
    UpdateLoop loop(deps);
    loop.start("stable", std::chrono::hours(1));
    EXPECT_TRUE(eventually([&] { return loop.cycles() == 1; }));
    EXPECT_EQ(server.query_count(), 1u);
    EXPECT_EQ(loop.period(), std::chrono::hours(1));

    loop.start("stable", std::chrono::milliseconds(20));
    EXPECT_TRUE(eventually([&] { return loop.cycles() >= 3; }));
  }
  UpdateLoop zero(deps);
  zero.start("stable", std::chrono::seconds(0));
  EXPECT_EQ(zero.period(), kDefaultUpdateCheckPeriod);
}

TEST_F(UpdateCycleTest, SpawnReadsTheEnvironmentAndHonoursTheSwitch) {
  server.set_answer(200, "{}");
  {
    ScopedEnv off("CORVANE_SELF_UPDATE", "0");
    EXPECT_EQ(spawn_update_loop({}), nullptr);
  }
  ScopedEnv channel("CORVANE_UPDATE_CHANNEL", "beta");
  ScopedEnv period("CORVANE_UPDATE_CHECK_SECS", "+60");
  auto loop = spawn_update_loop({});
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->period(), std::chrono::seconds(60));
  EXPECT_TRUE(eventually([&] { return loop->cycles() == 1; }));
  EXPECT_EQ(server.requests().at(0).path, "/v1/engine/beta/latest");
}

}  // namespace
}  // namespace corvane::update
