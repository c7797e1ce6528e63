/*
 * Runs a table of version pairs through compare_versions, in both directions.
 */
#include "core/version_compare.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(CompareVersions, ComparesNumericPiecesFromTheLeft) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  };
  // A hyphen separates pieces as a dot does, so 1-2 equals 1.2. In 1.2.3-rc1 the piece rc1 counts
  // as 0, which matches the missing fourth piece of 1.2.3.
  const Case cases[] = {
      {"1.2.3-rc1", "1.2.3", std::strong_ordering::equal},
      {"1.2.3+build7", "1.2.3", std::strong_ordering::equal},
      {"0.0.1", "0.0.1.0", std::strong_ordering::equal},
      {"1.10", "1.9", std::strong_ordering::greater},
      {"0.0.1", "0.0.2", std::strong_ordering::less},
      {"v1", "0", std::strong_ordering::equal},      // a non-numeric piece counts as 0
      {"1..2", "1.0.2", std::strong_ordering::equal},  // an empty piece counts as 0
      {"", "0.0.0", std::strong_ordering::equal},
      {"0.0.1", "", std::strong_ordering::greater},
      {"2", "10", std::strong_ordering::less},
      {"18446744073709551616", "0", std::strong_ordering::equal},  // past 64 bits counts as 0
      {"18446744073709551615", "18446744073709551614", std::strong_ordering::greater},
      {"1-2", "1.2", std::strong_ordering::equal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must reverse the order: 0 <=> less gives greater, and equal stays
    // equal.
    EXPECT_EQ(compare_versions(c.b, c.a), 0 <=> c.expected) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace corvane
