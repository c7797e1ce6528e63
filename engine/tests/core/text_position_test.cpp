/*
 * Turns an offset into a line and column in a Serialization error. Lines count from 1, columns
 * from 0.
 */
#include "core/text_position.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(TextPositionTest, LinesCountFromOneAndColumnsFromTheLineStart) {
  struct Case {
    std::string_view text;
    std::size_t offset;
    std::string message;
  };
  // In "ab\n\nc" the third line starts at offset 4, so offset 5 is column 1. Offset 99 is held to
  // the length, 5.
  const Case cases[] = {
      {"", 0, "bad at line 1 column 0"},
      {"abc", 2, "bad at line 1 column 2"},
      {"ab\ncd", 3, "bad at line 2 column 0"},
      {"ab\ncd", 4, "bad at line 2 column 1"},
      {"ab\n\nc", 5, "bad at line 3 column 1"},
      {"ab\ncd", 99, "bad at line 2 column 2"},  // past the end: the end
  };
  for (const auto& c : cases) {
    EngineError error = positioned_error(c.text, c.offset, "bad");
    EXPECT_EQ(error.kind(), EngineError::Kind::Serialization) << c.message;
    EXPECT_EQ(error.message(), c.message);
  }
}

}  // namespace
}  // namespace corvane
