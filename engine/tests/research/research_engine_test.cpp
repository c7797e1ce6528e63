// The research engine's binding: unbound, only fetch gets past "research engine not bound";
// bound, code search answers an empty list and the web-research operations say they are not
// built yet rather than answer an empty success.

#include <gtest/gtest.h>

#include "research/research_engine.h"

namespace corvane::research {
namespace {

TEST(ResearchEngine, TheBindingDecidesWhatAnswers) {
  const auto unbound = new_research_engine();
  const auto bound = new_research_engine_with(std::make_shared<const ResearchState>());
  EXPECT_FALSE(unbound->bound());
  EXPECT_TRUE(bound->bound());

  for (const auto& engine : {unbound, bound}) {
    auto ground = engine->ground("q", 3);
    auto research = engine->research("q", {});
    auto fetch = engine->fetch("https://example.com/");
    ASSERT_FALSE(ground);
    ASSERT_FALSE(research);
    ASSERT_FALSE(fetch);
    for (const EngineError* error : {&ground.error(), &research.error(), &fetch.error()}) {
      EXPECT_EQ(error->kind(), EngineError::Kind::Internal);
    }
    const bool is_bound = engine->bound();
    EXPECT_EQ(ground.error().message() == "research engine not bound", !is_bound);
    EXPECT_EQ(research.error().message() == "research engine not bound", !is_bound);
    // Fetch needs no binding: it fails only because web research is not built yet.
    EXPECT_NE(fetch.error().message().find("web research is not built yet"), std::string::npos);
    if (is_bound) {
      EXPECT_NE(ground.error().message().find("web research is not built yet"), std::string::npos);
    }
  }

  auto unbound_code = unbound->code_search("q", 3);
  ASSERT_FALSE(unbound_code);
  EXPECT_EQ(unbound_code.error().display(), "Internal error: research engine not bound");
  auto bound_code = bound->code_search("q", 3);
  ASSERT_TRUE(bound_code);
  EXPECT_TRUE(bound_code->empty());
}

}  // namespace
}  // namespace corvane::research
