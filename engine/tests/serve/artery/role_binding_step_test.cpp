/*
 * Applies the dedicated models of a published configuration to the role slots, then loads the
 * saved segment configuration to see what was stored. Slots the configuration does not name are
 * compared with the defaults. The second test makes the save fail and expects one warning instead
 * of an abort.
 */
#include "serve/boot/config_phase.h"

#include <gtest/gtest.h>

#include "routing/role_bindings.h"
#include "serve/artery/artery_home.h"

namespace corvane::serve::boot {
namespace {

using model::ModelRef;
using testing::ArteryHome;
using testing::config_from;

TEST(ArteryRoleBindings, DedicatedModelsBecomeCatalogueBindings) {
  ArteryHome home;
  // In the last row the device-use object has an empty name, so its model id fills both Catalog
  // fields.
  const struct {
    const char* config;
    std::optional<ModelRef> adaptation;
    std::optional<ModelRef> device_use;
  } rows[] = {
      {R"({"configId": "c"})", std::nullopt, std::nullopt},
      {R"({"configId": "c", "adaptationModel": "adapt-1"})", ModelRef{ModelRef::Catalog{"adapt-1", "adapt-1"}},
       std::nullopt},
      {R"({"configId": "c", "deviceUseModel": {"name": "", "model": "dev-1"}, "adaptationModel": ""})", std::nullopt,
       ModelRef{ModelRef::Catalog{"dev-1", "dev-1"}}},
  };
  const auto defaults = routing::default_segment_config();
  // The rows share one home, so their order matters: the second saves adapt-1, and the third, with
  // an empty adaptationModel, must bring that slot back to its default.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.config);
    apply_config_role_bindings(config_from(row.config));
    auto saved = routing::load_segment_config();
    EXPECT_EQ(saved.binding(routing::RoleSlot::Adaptation),
              row.adaptation.value_or(defaults.binding(routing::RoleSlot::Adaptation)));
    EXPECT_EQ(saved.binding(routing::RoleSlot::DeviceUse),
              row.device_use.value_or(defaults.binding(routing::RoleSlot::DeviceUse)));
    EXPECT_EQ(saved.binding(routing::RoleSlot::Agent), defaults.binding(routing::RoleSlot::Agent));
  }
  EXPECT_TRUE(home.lines().empty());
}

TEST(ArteryRoleBindings, AFailedSaveWarnsAndKeepsGoing) {
  ArteryHome home;
  corvane::testing::write_text(home.dir().path() / "plain-file", "x");
  // A folder cannot be created beneath a regular file, so the save fails with ENOTDIR, which is
  // error 20 on Linux.
  ScopedEnv config_dir("CORVANE_CONFIG_DIR", (home.dir().path() / "plain-file" / "config").string());
  apply_config_role_bindings(config_from(R"({"configId": "c", "adaptationModel": "adapt-1"})"));
  auto lines = home.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("corvane: WARN could not persist role bindings (IO error: create ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("Not a directory (os error 20)) — using defaults")) << lines[0];
}

}  // namespace
}  // namespace corvane::serve::boot
