#include "skills/skill_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::skills {
namespace {

TEST(SkillListing, ListsEachNamedMatchOnce) {
  const std::vector<SkillSummary> summaries = {
      {"pdf-export", "exports"}, {std::nullopt, "nameless"}, {"PDF-tools", "tools"}, {"make-pdf", "makes"}};
  std::span<const SkillSummary> remaining = summaries;
  std::vector<std::string> names;
  while (auto item = next_skill_listing_match(remaining, "pdf", 7)) {
    EXPECT_TRUE(item->second.empty());
    EXPECT_EQ(item->kind, 7);
    names.push_back(item->name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"pdf-export", "make-pdf"}));
}

}  // namespace
}  // namespace corvane::skills
