// SipHash-1-3 with a zero key against `openssl mac -macopt hexkey:00000000000000000000000000000000
// -macopt size:8 -macopt c-rounds:1 -macopt d-rounds:3 SIPHASH`, read little-endian.

#include <gtest/gtest.h>

#include <string>

#include "core/digest.h"

namespace corvane {
namespace {

TEST(SipHash13Vectors, MatchOpenSsl) {
  struct Row {
    std::string input;
    std::uint64_t expected;
  };
  const std::vector<Row> rows = {
      {"", 0xD1FBA762150C532CULL},
      {"abc", 0xC03BC3A0042630F2ULL},
      {std::string(21, 'x'), 0xFAF01A0021F29635ULL},  // two whole words and a tail
  };
  for (const Row& row : rows) {
    EXPECT_EQ(siphash13(row.input), row.expected) << row.input.size();
    // Written piece by piece, byte by byte and as words, the stream hashes the same.
    SipHasher13 pieces;
    for (char byte : row.input) pieces.write_byte(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(pieces.finish(), row.expected);
  }
  SipHasher13 words;
  words.write_u64(0x7878787878787878ULL);
  words.write("xxxxxxxx");
  words.write("xxxxx");
  EXPECT_EQ(words.finish(), 0xFAF01A0021F29635ULL);
}

}  // namespace
}  // namespace corvane
