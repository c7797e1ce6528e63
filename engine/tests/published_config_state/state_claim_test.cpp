// Configuration ids that sanitise alike must not share one state folder (memory, lineage), and
// no state folder leads out of the engine home through a link.
#include "published_config/state/state_claim.h"

#include <filesystem>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "published_config/state/advance.h"
#include "published_config/state/bundle.h"
#include "published_config/state/lineage.h"
#include "published_config/state/state_key.h"
#include "support/recording_state_memory.h"
#include "support/temp_dir.h"

namespace corvane::published_config::state {
namespace {

TEST(ConfigStateClaimTest, TheFirstIdKeepsItsFolderAndAnotherIsRefused) {
  testing::TempDir dir;
  ScopedEnv base("CORVANE_CONFIG_STATE_DIR", dir.path().string());
  ASSERT_TRUE(claim_config_state_folder("team/cfg"));
  EXPECT_EQ(testing::read_text(dir / "team_cfg" / "config-id"), "team/cfg");
  EXPECT_TRUE(claim_config_state_folder("team/cfg"));
  for (const char* other : {"team_cfg", "team:cfg"}) {
    auto refused = claim_config_state_folder(other);
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error().message(), "configuration ids team/cfg and " + std::string(other) +
                                             " share the state folder " + (dir / "team_cfg").string());
  }
  // A folder an earlier run recorded is honoured too.
  testing::write_text(dir / "x_y" / "config-id", "x y");
  EXPECT_FALSE(claim_config_state_folder("x_y"));
  EXPECT_TRUE(claim_config_state_folder("x y"));
}

// A state folder linked elsewhere would take the record, `.current` and the lineage out of the
// engine home: each writer refuses it, in the words the journal and the logs use, and nothing
// lands in the link's target.
TEST(ConfigStateClaimTest, ALinkedStateFolderIsRefusedByEveryWriter) {
  testing::TempDir dir;
  const std::filesystem::path home = dir / "home";
  const std::filesystem::path outside = dir / "outside";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(outside);
  ScopedEnv home_env("CORVANE_HOME", home.string());
  ScopedEnv base("CORVANE_CONFIG_STATE_DIR", std::nullopt);
  std::filesystem::create_directory_symlink(outside, home / "config-state");
  const std::string refusal = "refusing " + (home / "config-state").string() + ": it is a symbolic link";
  ConfigStateRegistry registry;
  const ConfigStateKey key = config_state_key("linked-cfg", "2");
  const std::vector<std::pair<const char*, Result<void>>> writes = {
      {"claim", claim_config_state_folder("linked-cfg")},
      {"advance", advance_config_state(key, "t", registry).map([](AdvanceOutcome) {})},
      {"lineage", write_config_state_lineage(Lineage{"linked-cfg@1", "t"}, key)},
  };
  for (const auto& [what, written] : writes) {
    ASSERT_FALSE(written) << what;
    EXPECT_EQ(written.error().message(), refusal) << what;
  }
  // The memory of a bundle opened there stays off rather than be kept out there.
  auto shared = std::make_shared<testing::RecordingStateMemory::Shared>();
  EXPECT_EQ(open_config_state_bundle(key, true, testing::RecordingStateMemory::factory(shared))->memory, nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

}  // namespace
}  // namespace corvane::published_config::state
