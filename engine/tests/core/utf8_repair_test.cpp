/*
 * Checks that utf8_prefix stays within a limit and drops a character that would not fit whole.
 */
#include "core/utf8_repair.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Utf8Prefix, CutsAtTheLimitWithoutSplittingASequence) {
  const struct {
    std::string text;
    // Counted in bytes: 4 lands inside the second euro sign, leaving 3.
    std::size_t limit;
    std::string cut;
  } rows[] = {
      {"abc", 3, "abc"}, {"abcd", 3, "abc"}, {"a\u00e9", 2, "a"}, {"a\u00e9", 3, "a\u00e9"},
      {"\u20ac\u20ac", 4, "\u20ac"}, {"\U0001F600", 3, ""}, {"", 0, ""}, {"ab", 0, ""},
  };
  for (const auto& row : rows) EXPECT_EQ(utf8_prefix(row.text, row.limit), row.cut) << row.text;
}

}  // namespace
}  // namespace corvane
