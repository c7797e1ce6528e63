// The skills boot step: SKILL.md skills reach the artifact target, and the registry sits in its
// own folder under the user skills folder, taking in what an earlier start saved.

#include "serve/boot/agent_phase.h"

#include <gtest/gtest.h>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "invocation/targets/builtin_artifact_source.h"
#include "invocation/targets/skill_doc_lookup.h"
#include "skills/file_skill_registry.h"
#include "support/temp_dir.h"

namespace corvane::serve::boot {
namespace {

// Covers two starts on one home: the first lists a skill document and saves a registry skill, the
// second must find that skill again.
TEST(ServeBootSkills, SkillDocsAreListedAndTheRegistryKeepsItsFolder) {
  testing::TempDir home;
  ScopedEnv home_env("CORVANE_HOME", home.path().string());
  // Unset, so that the skills folder follows CORVANE_HOME; a value from the surrounding
  // environment would lead away from the file written below.
  ScopedEnv skills_env("CORVANE_SKILLS_DIR", std::nullopt);
  ScopedEnv no_embedded("CORVANE_NO_EMBEDDED", std::nullopt);
  testing::write_text(config::resolve_home_dir() / "skills/release-notes/SKILL.md",
                      "---\nname: release-notes\ndescription: Drafts notes\n---\nCollect the merged changes.");

  auto registry = start_skills();
  const invocation::targets::BuiltinArtifactSource source;
  auto listed = source.list(invocation::targets::ArtifactKind::Skill, "", {});
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "release-notes");

  const auto folder = config::resolve_home_dir() / "skills" / "registry";
  EXPECT_EQ(registry->store_dir(), folder);
  // The registry's folder lies inside the folder searched for skill documents. After kept.md is
  // saved there, the listing must still hold one entry, not two.
  skills::SkillDefinition skill;
  skill.id = "kept";
  ASSERT_TRUE(registry->upsert_skill(skill));
  ASSERT_TRUE(registry->save_skill().has_value());
  EXPECT_TRUE(std::filesystem::exists(folder / "kept.md"));
  EXPECT_EQ(source.list(invocation::targets::ArtifactKind::Skill, "", {})->size(), 1u) << "the registry is no skill doc";
  EXPECT_TRUE(start_skills()->get_skill("kept").has_value());
  // The lookup slot outlives this test. Emptying it keeps later tests from using a lookup tied to
  // the deleted temporary home.
  invocation::targets::skill_doc_lookup_slot().install(nullptr);
}

}  // namespace
}  // namespace corvane::serve::boot
