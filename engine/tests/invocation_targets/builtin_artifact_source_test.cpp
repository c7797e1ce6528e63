// The engine's artifact source: where each kind is looked up (the template fetch, the skill
// lookups with their roots, the skills and agents content services), what is never found and
// what is refused.

#include <gtest/gtest.h>

#include <mutex>

#include "config/data_dirs.h"
#include "invocation/targets/builtin_artifact_source.h"
#include "invocation/targets/skill_doc_lookup.h"
#include "support/fake_content_service.h"
#include "support/fake_template_api.h"

namespace corvane::invocation::targets {
namespace {

// Skill lookups over a fixed list, remembering the roots they were given.
struct FakeSkillDocs {
  // "Deploy" and "deploy" differ only in case, and "redeploy" contains the filter text away from
  // its start; the filter "dep" must pick the last two and leave out the first.
  std::vector<std::pair<std::string, std::string>> skills = {
      {"Deploy", "capital"}, {"deploy", "ships"}, {"lint", "checks"}, {"redeploy", "again"}};
  std::mutex mutex;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> roots;  // guarded by mutex

  // Both callbacks capture `this` and go into a slot that lives outside this object, so it must
  // stay in place until its destructor empties the slot.
  void install() {
    auto lookup = std::make_shared<SkillDocLookup>();
    lookup->list_skill_docs = [this](const std::filesystem::path& home, const std::filesystem::path& workdir) {
      std::lock_guard lock(mutex);
      roots.emplace_back(home, workdir);
      return skills;
    };
    lookup->find_skill_doc = [this](std::string_view name, const std::filesystem::path& home,
                                    const std::filesystem::path& workdir) -> std::optional<FoundSkillDoc> {
      std::lock_guard lock(mutex);
      // The roots are noted before the search, so a lookup that finds nothing still shows which
      // directories it was given.
      roots.emplace_back(home, workdir);
      for (const auto& [skill, description] : skills) {
        // Compares the whole name and knows nothing of versions: "deploy@3" is found only because
        // the source drops "@3" before asking.
        if (skill == name) return FoundSkillDoc{skill, "Body of " + skill};
      }
      return std::nullopt;
    };
    skill_doc_lookup_slot().install(std::move(lookup));
  }
  // Empties the slot so that no callback pointing at this destroyed object stays behind. The test
  // without a fixture also needs no reader to be installed.
  ~FakeSkillDocs() { skill_doc_lookup_slot().install(nullptr); }
};

struct BuiltinArtifactSourceTest : ::testing::Test {
  BuiltinArtifactSourceTest() {
    api.start();
    // The settings are optional so that they can be built here, after the api has started, and not
    // during member initialization.
    settings.emplace(api.engine_settings());
    skills.install();
  }

  // An error fails the test and then reads as an empty optional, so kinds that are expected to be
  // refused must call source.fetch directly.
  std::optional<ArtifactBody> fetch(ArtifactKind kind, std::string_view id, ArtifactRoots roots = {}) {
    auto fetched = source.fetch(kind, id, roots, {});
    // gtest evaluates the streamed message only when the check fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(fetched) << fetched.error().display();
    return fetched ? *fetched : std::nullopt;
  }

  ScopedEnv key{"CORVANE_KEY", "ck-source-key"};
  ScopedEnv config_api{"CORVANE_CONFIG_API", std::nullopt};
  // Members are initialized in declaration order: the templates need `api`, and the origins need
  // the content service's address, so both must stay below what they use.
  corvane::testing::FakeProductApi api;
  corvane::testing::FakeTemplateApi templates{api};
  corvane::testing::FakeContentService content;
  corvane::testing::ScopedContentOrigins origins{content.base_url()};
  std::optional<corvane::testing::ScopedEngineSettings> settings;
  FakeSkillDocs skills;
  BuiltinArtifactSource source;
};

TEST_F(BuiltinArtifactSourceTest, FetchEdges) {
  templates.publish_markdown("greeting@2", "Hello there");
  content.publish_markdown("reviewer", "# Reviewer skill");
  content.publish_markdown("planner", "# Planner agent");
  struct Row {
    ArtifactKind kind;
    std::string id_at_version;
    std::optional<ArtifactBody> expected;
  };
  // A template keeps its version, while skills and agents come back with an empty one even when
  // asked for "@3". The prefixes skill_def_ and agent_def_ send the lookup to the content service,
  // which is asked for the rest of the name, though the body keeps the full id. Without its prefix
  // "reviewer" is not found, although the service has it. The last four kinds find nothing, even
  // for a name that exists as a skill.
  const std::vector<Row> rows = {
      {ArtifactKind::Template, "greeting@2", ArtifactBody{ArtifactKind::Template, "greeting", "2", "Hello there", ""}},
      {ArtifactKind::Template, "unknown", std::nullopt},
      {ArtifactKind::Skill, "deploy@3", ArtifactBody{ArtifactKind::Skill, "deploy", "", "Body of deploy", ""}},
      {ArtifactKind::Skill, "skill_def_reviewer@1", ArtifactBody{ArtifactKind::Skill, "skill_def_reviewer", "", "# Reviewer skill", ""}},
      {ArtifactKind::Skill, "reviewer", std::nullopt},
      {ArtifactKind::Agent, "agent_def_planner", ArtifactBody{ArtifactKind::Agent, "agent_def_planner", "", "# Planner agent", ""}},
      {ArtifactKind::Agent, "planner", std::nullopt},
      {ArtifactKind::Loop, "deploy", std::nullopt},
      {ArtifactKind::Library, "deploy", std::nullopt},
      {ArtifactKind::Plugin, "deploy", std::nullopt},
      {ArtifactKind::ModelBinding, "deploy", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(fetch(row.kind, row.id_at_version), row.expected) << row.id_at_version;

  std::vector<std::string> asked;
  for (const auto& request : content.requests()) asked.push_back(request.path);
  // Two paths for all the rows show that unprefixed names and the other kinds never cause a
  // request.
  EXPECT_EQ(asked, (std::vector<std::string>{"/reviewer.md", "/planner.md"}));
  // These kinds answer with an error, not with "not found", so a caller can tell a refused kind
  // from an absent artifact.
  for (ArtifactKind kind : {ArtifactKind::CellDef, ArtifactKind::ConnectorDef}) {
    auto refused = source.fetch(kind, "x", {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Internal error: connectors: Plan 3");
  }
}

// Each root falls back on its own: without a workdir the current directory is used, and without a
// home the resolved home directory. An empty path that was given counts as given and is passed on
// unchanged.
TEST_F(BuiltinArtifactSourceTest, SkillRoots) {
  fetch(ArtifactKind::Skill, "lint", ArtifactRoots{std::filesystem::path("/given/home"), std::nullopt});
  fetch(ArtifactKind::Skill, "lint", ArtifactRoots{std::nullopt, std::filesystem::path("")});
  std::lock_guard lock(skills.mutex);
  ASSERT_EQ(skills.roots.size(), 2u);
  EXPECT_EQ(skills.roots[0], std::make_pair(std::filesystem::path("/given/home"), std::filesystem::current_path()));
  EXPECT_EQ(skills.roots[1], std::make_pair(config::resolve_home_dir(), std::filesystem::path("")));
}

TEST_F(BuiltinArtifactSourceTest, ListEdges) {
  auto listed = source.list(ArtifactKind::Skill, "dep", {});
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<ArtifactSummary>{{ArtifactKind::Skill, "deploy", "", "ships"},
                                                   {ArtifactKind::Skill, "redeploy", "", "again"}}));
  // An empty filter keeps all four skills, "Deploy" included.
  EXPECT_EQ(source.list(ArtifactKind::Skill, "", {})->size(), 4u);
  // Listing these kinds succeeds with no entries, templates included, although single templates
  // can be fetched.
  for (ArtifactKind kind : {ArtifactKind::Template, ArtifactKind::Agent, ArtifactKind::Loop, ArtifactKind::Library,
                            ArtifactKind::Plugin, ArtifactKind::ModelBinding}) {
    auto empty = source.list(kind, "", {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
  }
  for (ArtifactKind kind : {ArtifactKind::CellDef, ArtifactKind::ConnectorDef}) {
    auto refused = source.list(kind, "", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Internal error: connectors: Plan 3");
  }
}

// Uses no fixture, so nothing is installed in the lookup slot. A missing reader must look like an
// empty disk: the listing and the fetch both succeed and simply hold nothing.
TEST(BuiltinArtifactSourceAlone, WithoutTheSkillReaderNoSkillIsOnDisk) {
  BuiltinArtifactSource source;
  auto listed = source.list(ArtifactKind::Skill, "", {});
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  auto fetched = source.fetch(ArtifactKind::Skill, "deploy", {}, {});
  ASSERT_TRUE(fetched);
  EXPECT_EQ(*fetched, std::nullopt);
}

}  // namespace
}  // namespace corvane::invocation::targets
