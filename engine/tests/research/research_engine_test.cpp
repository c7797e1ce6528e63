// The research engine's binding: unbound, only fetch gets past "research engine not bound";
// bound, ground answers from the (here empty) web index, code search answers an empty list, and
// the operations not built yet say so rather than answer an empty success. The state boot
// builds carries the built-in seeds.

#include <gtest/gtest.h>

#include "research/research_engine.h"
#include "support/scripted_research.h"

namespace corvane::research {
namespace {

TEST(ResearchEngine, TheBindingDecidesWhatAnswers) {
  testing::TempWebDir web;
  const auto unbound = new_research_engine();
  const auto bound = new_research_engine_with(std::make_shared<const ResearchState>());
  EXPECT_FALSE(unbound->bound());
  EXPECT_TRUE(bound->bound());

  for (const auto& engine : {unbound, bound}) {
    auto research = engine->research("q", {});
    auto fetch = engine->fetch("https://example.com/");
    ASSERT_FALSE(research);
    ASSERT_FALSE(fetch);
    for (const EngineError* error : {&research.error(), &fetch.error()}) {
      EXPECT_EQ(error->kind(), EngineError::Kind::Internal);
    }
    const bool is_bound = engine->bound();
    EXPECT_EQ(research.error().message() == "research engine not bound", !is_bound);
    // Fetch needs no binding: it fails only because web research is not built yet.
    EXPECT_NE(fetch.error().message().find("web research is not built yet"), std::string::npos);
  }

  auto unbound_ground = unbound->ground("q", 3);
  ASSERT_FALSE(unbound_ground);
  EXPECT_EQ(unbound_ground.error().display(), "Internal error: research engine not bound");
  auto bound_ground = bound->ground("q", 3);
  ASSERT_TRUE(bound_ground) << bound_ground.error().display();
  EXPECT_TRUE(bound_ground->empty());

  auto unbound_code = unbound->code_search("q", 3);
  ASSERT_FALSE(unbound_code);
  EXPECT_EQ(unbound_code.error().display(), "Internal error: research engine not bound");
  auto bound_code = bound->code_search("q", 3);
  ASSERT_TRUE(bound_code);
  EXPECT_TRUE(bound_code->empty());
}

TEST(ResearchEngine, TheBootStateCarriesTheSeeds) {
  testing::TempWebDir web;
  auto state = load_research_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->seeds, builtin_research_seeds());
  EXPECT_EQ(state->seeds.size(), 16u);
}

}  // namespace
}  // namespace corvane::research
