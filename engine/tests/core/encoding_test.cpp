/*
 * Pins the exact text of the encoding helpers: base64 in two alphabets, RFC 3339 times, hex
 * digests and version 4 UUIDs. Where a format has a reader, the tests also check what it must
 * refuse, so that one value keeps one accepted spelling in base64 and times stay within the range
 * of the clock type. The UUID test replaces the random source to get a fixed result.
 */
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/digest.h"
#include "core/seams.h"
#include "core/time_format.h"

namespace corvane {
namespace {

TEST(Base64Test, RoundTripsBothAlphabets) {
  // The lengths cover every remainder modulo three, hence every padding. The last sample needs an
  // explicit length because it contains a zero byte.
  const std::string samples[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\xfb\xff\x00", 3)};
  for (const auto& s : samples) {
    EXPECT_EQ(*base64_decode(base64_encode(s)), s);
    EXPECT_EQ(*base64_decode(base64_encode(s, Base64Alphabet::UrlSafeNoPad), Base64Alphabet::UrlSafeNoPad), s);
  }
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  // The bytes fb ff split into the six-bit values 62, 63 and 60. The first two are where the
  // alphabets differ: `-_` here, `+/` in the standard one.
  EXPECT_EQ(base64_encode(std::string("\xfb\xff", 2), Base64Alphabet::UrlSafeNoPad), "-_8");
}

TEST(Base64Test, RefusesNonCanonicalText) {
  // In the second row, h stands for 33, binary 100001. Its low four bits belong to no byte and
  // must be zero, as they are in g, 32.
  const std::pair<std::string, Base64Alphabet> bad[] = {
      {"Zm9vYg=", Base64Alphabet::Standard},     // wrong padding length
      {"Zm9vYh==", Base64Alphabet::Standard},    // non-zero trailing bits
      {"Zm9v Yg==", Base64Alphabet::Standard},   // white space
      {"-_8=", Base64Alphabet::Standard},        // url alphabet in standard
      {"+/8", Base64Alphabet::UrlSafeNoPad},     // standard alphabet in url
      {"Zm9vY", Base64Alphabet::UrlSafeNoPad},   // impossible length
  };
  for (const auto& [text, alphabet] : bad) EXPECT_FALSE(base64_decode(text, alphabet)) << text;
}

TEST(Rfc3339Test, FormatsUtcWithAllowedFractionDigits) {
  WallTime t = WallTime(std::chrono::seconds(1781641151)) + std::chrono::nanoseconds(123456789);
  EXPECT_EQ(format_rfc3339(t, 0), "2026-06-16T20:19:11+00:00");
  EXPECT_EQ(format_rfc3339(t, 3), "2026-06-16T20:19:11.123+00:00");
  // Extra digits are cut, not rounded: 123456789 ns gives .123456, where rounding would give
  // .123457.
  EXPECT_EQ(format_rfc3339(t, 6), "2026-06-16T20:19:11.123456+00:00");
  EXPECT_EQ(format_rfc3339(t, 9), "2026-06-16T20:19:11.123456789+00:00");
}

TEST(Rfc3339Test, ExactFormUsesTheFewestDigitsAndEitherSuffix) {
  const WallTime second = WallTime(std::chrono::seconds(1781641151));
  struct Case {
    std::chrono::nanoseconds fraction;
    UtcSuffix suffix;
    const char* text;
  };
  // Digits come in groups of three, so 250 ms is written .250 and not .25, and a single nanosecond
  // takes all nine.
  const std::vector<Case> cases = {
      {std::chrono::nanoseconds(0), UtcSuffix::Z, "2026-06-16T20:19:11Z"},
      {std::chrono::milliseconds(250), UtcSuffix::Z, "2026-06-16T20:19:11.250Z"},
      {std::chrono::microseconds(250), UtcSuffix::Z, "2026-06-16T20:19:11.000250Z"},
      {std::chrono::nanoseconds(1), UtcSuffix::Z, "2026-06-16T20:19:11.000000001Z"},
      {std::chrono::milliseconds(250), UtcSuffix::Offset, "2026-06-16T20:19:11.250+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339_exact(second + c.fraction, c.suffix), c.text);
}

TEST(Rfc3339Test, ParsesOffsetsAndRefusesGarbage) {
  WallTime utc = *parse_rfc3339("2026-06-16T20:19:11Z");
  EXPECT_EQ(*parse_rfc3339("2026-06-16T22:19:11+02:00"), utc);
  EXPECT_EQ(*parse_rfc3339("2026-06-16T20:19:11.5+00:00"), utc + std::chrono::milliseconds(500));
  // Years outside what a nanosecond time point holds are refused, not overflowed (found by the
  // fuzzer: "2825-03-01T09:15:02.120Z").
  for (const char* bad : {"2026-06-16", "2026-13-01T00:00:00Z", "2026-06-16T20:19:11", "2026-06-16T20:19:11Zjunk",
                          "2825-03-01T09:15:02.120Z", "9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z",
                          "2262-04-11T23:47:17-23:59"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
  // Signed 64-bit nanoseconds around 1970 reach from September 1677 to 11 April 2262, so these two
  // times lie just inside. The offset counts too: a time near the end with -23:59 lands almost a
  // day later in UTC.
  EXPECT_TRUE(parse_rfc3339("2261-12-31T23:59:59Z"));
  EXPECT_TRUE(parse_rfc3339("1678-01-01T00:00:00Z"));
}

TEST(DigestTest, KnownVectors) {
  EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(hmac_sha256("key", "The quick brown fox jumps over the lazy dog")),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
}

TEST(UuidTest, VersionAndVariantBitsAreSet) {
  // With every random bit set, the digits that differ from f are the fixed ones: the version digit
  // 4, and b, binary 1011, whose top two bits are the variant.
  ScopedSeams seams({.fill_random = [](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 0xff); }});
  EXPECT_EQ(uuid_v4(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

}  // namespace
}  // namespace corvane
