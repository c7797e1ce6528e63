/*
 * Pins the limit on text taken from attachments: it counts characters, so text at the cap passes
 * unchanged, and one character more cuts it back to the cap and adds a marker.
 */
#include "attachments/extracted_text.h"

#include <gtest/gtest.h>

#include "core/unicode_text.h"

namespace corvane::attachments {
namespace {

TEST(TruncateExtractedText, CapsAtCharactersNotBytes) {
  const std::string marker = "\n\xE2\x80\xA6[truncated]";
  EXPECT_EQ(count_chars(marker), 13u);
  EXPECT_EQ(marker.size(), 15u);

  const std::string exact(kMaxExtractedChars, 'a');
  EXPECT_EQ(truncate_extracted_text(exact), exact);

  EXPECT_EQ(truncate_extracted_text(exact + "b"), exact + marker);

  // Multi-byte characters count as one each and are never cut in half.
  std::string wide;
  // Two bytes a character, so this text is twice the cap in bytes and must still come back whole.
  for (size_t i = 0; i < kMaxExtractedChars; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(truncate_extracted_text(wide), wide);
  EXPECT_EQ(truncate_extracted_text(wide + "\xF0\x9F\x99\x82"), wide + marker);
  EXPECT_EQ(truncate_extracted_text(""), "");
}

}  // namespace
}  // namespace corvane::attachments
