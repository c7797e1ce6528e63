// Configuration ids that sanitise alike must not share one state folder (memory, lineage).
#include "published_config/state/state_claim.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "published_config/state/state_key.h"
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

}  // namespace
}  // namespace corvane::published_config::state
