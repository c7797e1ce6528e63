// The research engine's binding: unbound, only fetch gets past "research engine not bound";
// bound, ground and research answer from the (here empty) web index and code search answers an
// empty list. The state boot builds carries the built-in seeds.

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
    // Fetch needs no binding: the engine's own fetcher answers either way.
    auto fetch = engine->fetch("mailto:someone@example.org");
    ASSERT_FALSE(fetch);
    EXPECT_EQ(fetch.error().display(), "AI error: no host in url: mailto:someone@example.org");
  }
  auto unbound_research = unbound->research("q", {});
  ASSERT_FALSE(unbound_research);
  EXPECT_EQ(unbound_research.error().display(), "Internal error: research engine not bound");
  // A query without search terms picks no seed: the bound engine answers from the empty index.
  auto bound_research = bound->research("q", {});
  ASSERT_TRUE(bound_research) << bound_research.error().display();
  EXPECT_EQ(*bound_research, (research::ResearchReport{"q", {}, 0, 0, std::nullopt}));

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
