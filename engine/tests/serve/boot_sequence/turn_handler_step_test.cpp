// The turn handler boot builds: turns name their configuration as it was published, so the
// default is recognised by its published id even when the state key had to make it safe for a
// directory name.

#include <gtest/gtest.h>

#include "core/seams.h"
#include "link/frame_sink.h"
#include "published_config/config_document.h"
#include "serve/boot/agent_phase.h"
#include "serve/turn/turn_driver.h"
#include "skills/file_skill_registry.h"
#include "support/temp_dir.h"

namespace corvane::serve::boot {
namespace {

TEST(ServeBootTurnHandler, RecognisesTheDefaultConfigurationByItsPublishedId) {
  testing::TempDir temp;
  ScopedEnv state_dir{"CORVANE_CONFIG_STATE_DIR", (temp.path() / "state").string()};
  published_config::ResolvedConfig served;
  served.config_id = "team/cfg";
  served.version = "2";
  served.memory_enabled = false;
  const StatePlane state = start_state_plane(&served, nullptr);
  ASSERT_EQ(state.key.config_id, "team_cfg");
  const BootHub hub;
  auto driver = build_turn_handler(TurnHandlerInputs{.served = &served, .state = &state, .hub = &hub, .warmed = false});

  // A default that failed its warm-up refuses every turn on it, however the turn names it.
  for (const std::string config_id : {"", "team/cfg"}) {
    auto queue = std::make_shared<link::TurnFrameQueue>(link::kTurnFrameQueueCapacity);
    auto signal = std::make_shared<link::CancelSignal>(false);
    auto outcome = driver->serve_turn("turn-1", config_id, "hi", "", link::make_turn_frame_sink(queue),
                                      link::CancelReceiver(signal));
    ASSERT_FALSE(outcome) << config_id;
    EXPECT_EQ(outcome.error().message(), turn::kWarmupRefusal) << config_id;
  }
}

TEST(ServeBootTurnHandler, TurnsShareTheProcessSkillRegistry) {
  testing::TempDir temp;
  ScopedEnv state_dir{"CORVANE_CONFIG_STATE_DIR", (temp.path() / "state").string()};
  const StatePlane state = start_state_plane(nullptr, nullptr);
  const BootHub hub;
  auto registry = std::make_shared<skills::FileSkillRegistry>(temp.path() / "skills");
  turn::TurnDriverSettings settings =
      turn_driver_settings(TurnHandlerInputs{.state = &state, .hub = &hub, .skills = registry});
  EXPECT_EQ(settings.services.skills, registry);
}

}  // namespace
}  // namespace corvane::serve::boot
