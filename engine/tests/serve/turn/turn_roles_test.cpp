/*
 * Pins how many roles a turn gets for each model band and which roles its text brings back. The
 * retrieval tests install a small catalog as the live one, set CORVANE_ROLE_RULES for a scope, and
 * read the embedder's call counter to see whether the text was embedded at all. A role can come
 * back through its vector or through its trigger words, and the last test takes the vector path
 * away.
 */
#include "serve/turn/turn_roles.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "roles/catalog_fixtures.h"
#include "support/deterministic_embedder.h"

namespace corvane::serve::turn {
namespace {

using roles::RetrievedRole;
using roles::fixtures::catalog_of;
using roles::fixtures::ranked_role;

constexpr std::string_view kTurnText = "please review the deploy script";

// One role for each outcome: "close" has no trigger words but carries the very vector the embedder
// gives for kTurnText, "triggered" has three words of that text but no vector, and "far" has
// neither.
roles::RoleCatalog turn_catalog() {
  return catalog_of({ranked_role("role_def_close", {}), ranked_role("role_def_triggered", {"review", "deploy", "script"}),
                     ranked_role("role_def_far", {"unrelated"})},
                    {{"role_def_close", testing::DeterministicEmbedder::vector_of(std::string(kTurnText),
                                                                                  roles::kRoleVectorDim)}});
}

TEST(TurnRoles, CountByModelBand) {
  using routing::ModelBand;
  const struct {
    ModelBand band;
    std::size_t count;
  } cases[] = {{ModelBand::Tiny, 8},   {ModelBand::Small, 8},   {ModelBand::Medium, 16},
               {ModelBand::Large, 40}, {ModelBand::Xlarge, 40}, {ModelBand::Remote, 40}};
  for (const auto& c : cases) EXPECT_EQ(turn_role_count(c.band), c.count) << routing::model_band_name(c.band);
}

TEST(TurnRoles, NothingAndNoEmbeddingWhenOffOrNotLive) {
  testing::DeterministicEmbedder embedder;
  ScopedEnv enforce("CORVANE_ROLE_RULES", std::nullopt);
  {
    roles::ScopedLiveRoleCatalogReset empty;
    EXPECT_TRUE(retrieve_turn_roles(kTurnText, routing::ModelBand::Medium).empty());
  }
  roles::fixtures::LiveCatalog live(turn_catalog());
  // Padding and capitals must not matter: " Off " still turns retrieval off although a catalog is
  // live.
  ScopedEnv off("CORVANE_ROLE_RULES", " Off ");
  EXPECT_TRUE(retrieve_turn_roles(kTurnText, routing::ModelBand::Medium).empty());
  // Covers both cases above, so neither the missing catalog nor the off mode may cost an
  // embedding.
  EXPECT_EQ(embedder.calls.load(), 0);
}

TEST(TurnRoles, LiveCatalogGivesTheRetrievedPairs) {
  testing::DeterministicEmbedder embedder;
  roles::fixtures::LiveCatalog live(turn_catalog());
  for (const char* mode : {"assign", "enforce"}) {
    ScopedEnv env("CORVANE_ROLE_RULES", mode);
    EXPECT_EQ(retrieve_turn_roles(kTurnText, routing::ModelBand::Tiny),
              (std::vector<RetrievedRole>{{"role_def_close", "Role close."}, {"role_def_triggered", "Role triggered."}}))
        << mode;
  }
  // One embedding for each of the two modes.
  EXPECT_EQ(embedder.calls.load(), 2);

  // A failed embedding leaves the triggers; the turn goes on.
  embedder.failing = true;
  // "close" drops out because only its vector could match.
  EXPECT_EQ(retrieve_turn_roles(kTurnText, routing::ModelBand::Tiny),
            (std::vector<RetrievedRole>{{"role_def_triggered", "Role triggered."}}));
}

}  // namespace
}  // namespace corvane::serve::turn
