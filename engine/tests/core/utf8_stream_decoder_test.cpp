#include "core/utf8_stream_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

std::string decode_pieces(const std::vector<std::string>& pieces) {
  Utf8StreamDecoder decoder;
  std::string out;
  for (const auto& piece : pieces) out += decoder.push(piece);
  return out + decoder.finish();
}

TEST(Utf8StreamDecoder, KeepsCharactersWholeAcrossPieceBoundaries) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  // Every way of cutting the text in two, and one byte at a time, gives the text back.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(decode_pieces({text.substr(0, cut), text.substr(cut)}), text) << "cut at " << cut;
  }
  std::vector<std::string> bytes;
  for (char c : text) bytes.emplace_back(1, c);
  EXPECT_EQ(decode_pieces(bytes), text);
}

TEST(Utf8StreamDecoder, HoldsBackOnlyWhatCanStillComplete) {
  Utf8StreamDecoder decoder;
  EXPECT_EQ(decoder.push("x\xE2\x82"), "x");
  EXPECT_EQ(decoder.push("\xAC"), "\xE2\x82\xAC");
  // A bad continuation is replaced at once rather than held.
  EXPECT_EQ(decoder.push("\xE2(y"), "\xEF\xBF\xBD(y");
  // A stream that ends inside a character ends with one replacement.
  EXPECT_EQ(decoder.push("\xF0\x9F"), "");
  EXPECT_EQ(decoder.finish(), "\xEF\xBF\xBD");
}

TEST(Utf8StreamDecoder, ReplacesInvalidBytesLikeLossyDecoding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong lead, stray continuation
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ok\xE2\x82", "ok\xEF\xBF\xBD"},
  };
  for (const auto& row : cases) EXPECT_EQ(decode_utf8_lossy(row.bytes), row.text);
}

}  // namespace
}  // namespace corvane
