/*
 * Checks searching and replacing with ModelRegex, through both the compile call that can fail and
 * the fixed one that must succeed.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/model_regex.h"

namespace corvane::tools {
namespace {

// A group that takes no part in the match comes back as an empty string: a(b)?c on xac gives ac
// and an empty group.
TEST(ModelRegex, FindGivesTheLeftmostMatchAndItsGroups) {
  struct Row {
    std::string pattern;
    std::string text;
    std::optional<std::vector<std::string>> groups;  // none: no match
  };
  const std::vector<Row> rows = {
      {R"((?i)\btemplate=([^\s]+))", "use TEMPLATE=abc now", std::vector<std::string>{"TEMPLATE=abc", "abc"}},
      {R"(a(b)?c)", "xac", std::vector<std::string>{"ac", ""}},
      {R"(\d+)", "a1 22", std::vector<std::string>{"1"}},
      {R"(\d+)", "none", std::nullopt},
  };
  for (const Row& row : rows) {
    auto regex = ModelRegex::compile(row.pattern);
    ASSERT_TRUE(regex) << row.pattern;
    auto match = regex->find(row.text);
    ASSERT_EQ(match.has_value(), row.groups.has_value()) << row.pattern;
    if (!match) continue;
    std::vector<std::string> groups(match->groups.begin(), match->groups.end());
    EXPECT_EQ(groups, *row.groups) << row.pattern;
  }
}

TEST(ModelRegex, ReplaceAllAndFixedPatterns) {
  const ModelRegex blanks = ModelRegex::compile_fixed("[ \t]{2,}");
  // The two spaces and the run of space, tab, space each shrink to one space; the single space
  // before d is too short for {2,} and stays.
  EXPECT_EQ(blanks.replace_all("a  b \t c d", " "), "a b c d");
  EXPECT_EQ(ModelRegex::compile_fixed(R"((\w+)@(\w+))").replace_all("x@y and p@q", R"(\2@\1)"), "y@x and q@p");
  EXPECT_EQ(blanks.replace_all("", " "), "");
  EXPECT_DEATH((void)ModelRegex::compile_fixed("(unclosed"), ::testing::HasSubstr("a fixed regular expression must compile"));
}

}  // namespace
}  // namespace corvane::tools
