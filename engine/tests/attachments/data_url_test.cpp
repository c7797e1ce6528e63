/*
 * Checks how data URLs are turned into bytes and how faulty ones are reported, down to the exact
 * error text. Two tables cover the URL parser, one for accepted and one for refused input. The
 * last test feeds the strict base64 decoder directly with text from a small encoder written in the
 * test, so the decoder is not checked against a partner of its own.
 */
#include "attachments/data_url.h"

#include <gtest/gtest.h>

namespace corvane::attachments {
namespace {

TEST(DataUrl, DecodesPayloads) {
  struct Row {
    std::string url;
    std::string bytes;
  };
  const Row rows[] = {
      {"data:,hello", "hello"},
      {"data:,a%20b", "a b"},
      {"data:text/plain;BASE64,aGk=", "hi"},
      {"data:BaSe64,aGk=", "hi"},  // the media type piece counts too
      {"data:text/plain;charset=utf-8;base64,", ""},
      {"data:,100%", "100%"},             // a lone percent sign stays
      {"data:,%zz", "%zz"},               // not hexadecimal
      {"data:,x%4", "x%4"},               // one digit at the end
      {"data:,%4a%4A", "JJ"},             // either case
      {"data:,%C3%A9", "\xC3\xA9"},       // percent-escaped UTF-8 is kept
      {"data:,%FFok%C3", "\xEF\xBF\xBDok\xEF\xBF\xBD"},  // each invalid sequence becomes U+FFFD
      {"data:;base64,/w==", "\xFF"},      // base64 bytes are not read as text
  };
  for (const Row& row : rows) {
    auto got = parse_data_url(row.url);
    ASSERT_TRUE(got.has_value()) << row.url << ": " << got.error();
    EXPECT_EQ(*got, row.bytes) << row.url;
  }
}

// The scheme is compared with case, unlike the base64 marker, and is checked before the comma and
// the payload. The last row refuses a non-canonical ending: "l" has value 37, binary 100101, and
// its two lowest bits belong to no byte and must be zero, as they are in "k" with 36.
TEST(DataUrl, ReportsFaults) {
  struct Row {
    std::string url;
    std::string error;
  };
  const Row rows[] = {
      {"DATA:,x", "not a data URL"},
      {"data", "not a data URL"},
      {"datax,y", "not a data URL"},
      {"data:text/plain", "missing comma in data URL"},
      {"data:;base64,aGk", "base64 decode: Invalid padding"},
      {"data:;base64,aG", "base64 decode: Invalid padding"},
      {"data:;base64,aGk*", "base64 decode: Invalid symbol 42, offset 3."},
      {"data:;base64,aG k=", "base64 decode: Invalid symbol 32, offset 2."},
      {"data:;base64,aGk=\n", "base64 decode: Invalid symbol 10, offset 4."},
      {"data:;base64,aGkh=", "base64 decode: Invalid symbol 61, offset 4."},
      {"data:;base64,aG=k", "base64 decode: Invalid symbol 107, offset 3."},
      {"data:;base64,aGkhY", "base64 decode: Invalid input length: 5"},
      {"data:;base64,aGl=", "base64 decode: Invalid last symbol 108, offset 2."},
  };
  for (const Row& row : rows) {
    auto got = parse_data_url(row.url);
    ASSERT_FALSE(got.has_value()) << row.url;
    EXPECT_EQ(got.error(), row.error) << row.url;
  }
}

TEST(DataUrl, Base64RoundTripsEveryByte) {
  std::string all;
  // Divided by three, 254 leaves two bytes and one "=", 255 leaves nothing and no padding, and 256
  // leaves one byte and two "=".
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // The standard encoding of 0..255 in three lengths, so every padding form is exercised.
  for (size_t length : {size_t{254}, size_t{255}, size_t{256}}) {
    const std::string bytes = all.substr(0, length);
    std::string text;
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < bytes.size(); i += 3) {
      // The cast keeps bytes from 128 up from being sign-extended into the higher bits. Missing
      // bytes of the last group stay zero, as the strict decoder demands: a lone 0xFF becomes
      // "/w==".
      unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
      if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
      if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
      text += kAlphabet[(value >> 18) & 63];
      text += kAlphabet[(value >> 12) & 63];
      text += i + 1 < bytes.size() ? kAlphabet[(value >> 6) & 63] : '=';
      text += i + 2 < bytes.size() ? kAlphabet[value & 63] : '=';
    }
    auto got = decode_base64_strict(text);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, bytes);
  }
}

}  // namespace
}  // namespace corvane::attachments
