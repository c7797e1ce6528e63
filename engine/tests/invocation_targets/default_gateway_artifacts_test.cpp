// Through the process-wide default gateway: a published template read twice within the hour,
// a skill folder in the test home found once the SKILL.md reader is installed, and a sub-agent
// selection that falls back to the generic specialist and is recorded. Relies on a fresh
// process (as ctest runs every test): the gateway, the template cache and the ring are
// process-wide.

#include <gtest/gtest.h>

#include "config/data_dirs.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/subagent_selections.h"
#include "invocation/gateway/artifact_front.h"
#include "invocation/targets/skill_doc_lookup.h"
#include "invocation/gateway/subagent_front.h"
#include "skills/skill_doc.h"
#include "support/fake_template_api.h"
#include "support/temp_dir.h"

namespace corvane::invocation::targets {
namespace {

using gateway::fetch_artifact_via_gateway;
using gateway::kArtifactLabelTurnScope;
using gateway::kArtifactLabelTurnSelection;
using gateway::select_subagent_via_gateway;

TEST(DefaultGatewayArtifacts, TemplatesSkillsAndSelections) {
  ScopedEnv key("CORVANE_KEY", "ck-default-gateway");
  ScopedEnv config_api("CORVANE_CONFIG_API", std::nullopt);
  corvane::testing::FakeProductApi api;
  corvane::testing::FakeTemplateApi templates(api);
  api.start();
  corvane::testing::ScopedEngineSettings settings(api.engine_settings());
  templates.publish_json("onboarding", {{"prompt", "Welcome the user."}});

  const GatewayHandle handle{gateway::global_gateway()};
  const ArtifactBody onboarding{ArtifactKind::Template, "onboarding", "", "Welcome the user.", ""};
  EXPECT_EQ(fetch_artifact_via_gateway(handle, kArtifactLabelTurnSelection, "onboarding", ArtifactKind::Template),
            onboarding);
  EXPECT_EQ(fetch_artifact_via_gateway(handle, kArtifactLabelTurnSelection, "onboarding", ArtifactKind::Template),
            onboarding);
  EXPECT_EQ(api.requests_to("/v1/templates/onboarding").size(), 1u);

  corvane::testing::write_text(config::resolve_home_dir() / "skills/release-notes/SKILL.md",
                      "---\nname: release-notes\ndescription: Drafts notes\n---\nCollect the merged changes.");
  EXPECT_EQ(fetch_artifact_via_gateway(handle, kArtifactLabelTurnScope, "release-notes", ArtifactKind::Skill), std::nullopt);
  skills::install_skill_doc_reader();
  EXPECT_EQ(fetch_artifact_via_gateway(handle, kArtifactLabelTurnScope, "release-notes", ArtifactKind::Skill),
            (ArtifactBody{ArtifactKind::Skill, "release-notes", "", "Collect the merged changes.", ""}));
  skill_doc_lookup_slot().install(nullptr);

  const auto before = subagent_selection_ring().entries().size();
  auto selection = select_subagent_via_gateway(SubAgentRequest{"triage the failing build"}, handle, "thread-default",
                                               std::nullopt, std::nullopt);
  ASSERT_TRUE(selection) << selection.error().message();
  EXPECT_EQ(selection->specialist_id, "sa.generic.agent");
  EXPECT_TRUE(selection->fallback);
  EXPECT_EQ(subagent_selection_ring().entries().size(), before + 1);
}

}  // namespace
}  // namespace corvane::invocation::targets
