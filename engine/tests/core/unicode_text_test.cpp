#include "core/unicode_case.h"
#include "core/unicode_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(Utf8ValidityTest, FaultsAnywhereAfterLongAsciiRuns) {
  const std::string ascii(21, 'a');
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {ascii, true},
      {ascii + "ä" + ascii + "😀", true},
      {ascii + "\xff", false},
      {ascii + "\xc3", false},                 // cut at the end
      {ascii + "\xc3" + ascii, false},         // a lead byte without its continuation
      {ascii + "\xc0\xae" + ascii, false},     // overlong
      {ascii + "\xed\xa0\x80", false},         // a surrogate
      {ascii + "\xf4\x90\x80\x80", false},     // beyond U+10FFFF
      {std::string("\xe6\x97\xa5") + ascii, true},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(text), valid) << ::testing::PrintToString(text);
    // Every offset of the fault relative to an eight-byte word is covered.
    for (size_t pad = 1; pad < 8; ++pad) EXPECT_EQ(is_valid_utf8(std::string(pad, 'b') + text), valid);
  }
}

// Characters are counted eight bytes at a time: every character width at every offset of a
// word, long runs, and stray continuation bytes (each counts with the character before it).
TEST(CountCharsTest, EveryWidthAtEveryOffsetOfAWord) {
  struct Case {
    std::string text;
    size_t chars;
  };
  const std::string mixed = "aä日😀";  // widths 1, 2, 3, 4
  std::string long_run;
  for (int i = 0; i < 100; ++i) long_run += mixed;
  const Case cases[] = {
      {"", 0},
      {"abcdefgh", 8},
      {mixed, 4},
      {mixed + mixed + mixed, 12},
      {long_run, 400},
      {"\x80\x80\x80\x80\x80\x80\x80\x80\x80", 0},
      {"a\xbf\xbf" "b", 2},
      {"\xff\xfe\xc3", 3},
  };
  for (const auto& c : cases) {
    for (size_t pad = 0; pad < 8; ++pad) {
      EXPECT_EQ(count_chars(std::string(pad, '.') + c.text), c.chars + pad) << ::testing::PrintToString(c.text) << pad;
      EXPECT_EQ(count_chars(c.text + std::string(pad, '.')), c.chars + pad) << ::testing::PrintToString(c.text) << pad;
    }
  }
}

TEST(TruncateCharsTest, CountsCodePointsNotBytes) {
  struct Case {
    std::string text;
    size_t max;
    std::string expected;
  };
  const std::string two_hundred_umlauts = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "ä";
    return s;
  }();
  const Case cases[] = {
      {"", 0, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc…"},
      {"abc", 0, "…"},
      {"héllo", 2, "hé…"},
      {"日本語テキスト", 3, "日本語…"},
      {"😀😀", 1, "😀…"},
      {two_hundred_umlauts, 200, two_hundred_umlauts},
      {two_hundred_umlauts, 199, two_hundred_umlauts.substr(0, 398) + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, c.max), c.expected) << c.text << " / " << c.max;
}

TEST(SplitLinesTest, LineFeedsWithOptionalCarriageReturns) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\n", {"a", ""}},
      {"a\r\r\nb", {"a\r", "b"}},  // only one carriage return goes with the line feed
      {"a\rb", {"a\rb"}},           // a lone carriage return splits nothing
      {"a\r", {"a\r"}},             // nor does one at the very end
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << ::testing::PrintToString(c.text);
}

TEST(CharacterClassTest, AlphanumericAndWhiteSpace) {
  struct Case {
    char32_t c;
    bool alphanumeric;
    bool white_space;
  };
  const Case cases[] = {
      {U'a', true, false},       {U'Z', true, false},     {U'7', true, false},
      {U'Ä', true, false},       {U'ß', true, false},
      {U'\u0663', true, false},  // ARABIC-INDIC DIGIT THREE, Nd
      {U'\u216B', true, false},  // ROMAN NUMERAL TWELVE, Nl
      {U'\u00B2', true, false},  // SUPERSCRIPT TWO, No
      {U'\u0345', true, false},  // COMBINING GREEK YPOGEGRAMMENI: a mark that is Alphabetic
      {U'\u0301', false, false}, // COMBINING ACUTE ACCENT: a mark that is not
      {U'_', false, false},      {U'-', false, false},    {U'.', false, false},
      {U' ', false, true},       {U'\t', false, true},    {U'\n', false, true},
      {U'\u00A0', false, true},  {U'\u3000', false, true}, {U'\u200B', false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_alphanumeric(c.c), c.alphanumeric) << std::hex << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(is_white_space(c.c), c.white_space) << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

TEST(CollectCharsTest, ScalarValuesInOrderAndReplacementForBadBytes) {
  EXPECT_TRUE(collect_chars("").empty());
  EXPECT_EQ(collect_chars("aß😀"), (std::vector<char32_t>{U'a', U'ß', U'😀'}));
  EXPECT_EQ(collect_chars("a\xff" "b"), (std::vector<char32_t>{U'a', U'\uFFFD', U'b'}));
  std::string round_trip;
  for (char32_t c : collect_chars("Grüße, 世界 😀")) append_utf8(round_trip, c);
  EXPECT_EQ(round_trip, "Grüße, 世界 😀");
}

TEST(CaseMappingTest, FullMappingBothWays) {
  struct Row {
    std::string text;
    std::string lower;
    std::string upper;
  };
  const std::vector<Row> rows = {
      {"aws", "aws", "AWS"},
      // A capital sigma lower-cases to the final form at a word's end and back to capital.
      {"ΟΔΟΣ ΣΑΣ", "οδος σας", "ΟΔΟΣ ΣΑΣ"},
      {"straße", "straße", "STRASSE"},
      {"İ", "i̇", "İ"},
      {"", "", ""},
      // Not UTF-8: only the ASCII letters change.
      {"Ab\xff", "ab\xff", "AB\xff"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(to_lower_unicode(row.text), row.lower) << row.text;
    EXPECT_EQ(to_upper_unicode(row.text), row.upper) << row.text;
  }
}

TEST(TrimTest, EachEndAlone) {
  EXPECT_EQ(trim_start_unicode("\u00A0 a b \t"), "a b \t");
  EXPECT_EQ(trim_end_unicode("\u00A0 a b \t\u3000"), "\u00A0 a b");
  EXPECT_EQ(trim_unicode(" \n\r "), "");
  EXPECT_EQ(trim_end_unicode(""), "");
}

TEST(NormalizeUnicodeTest, FourFormsAndRepairedInput) {
  struct Case {
    std::string text;
    NormalizationForm form;
    std::string expected;
  };
  const Case cases[] = {
      {"plain ascii", NormalizationForm::Nfc, "plain ascii"},
      {"cafe\u0301", NormalizationForm::Nfc, "caf\u00e9"},
      {"caf\u00e9", NormalizationForm::Nfd, "cafe\u0301"},
      {"\ufb01ne \u2460", NormalizationForm::Nfkc, "fine 1"},        // ligature and circled digit
      {"\ufb01ne \u2460", NormalizationForm::Nfc, "\ufb01ne \u2460"},  // compatibility forms kept
      {"\u1e9b\u0323", NormalizationForm::Nfkd, "s\u0323\u0307"},
      {"a\xff\xfe" "b", NormalizationForm::Nfc, "a\ufffd\ufffdb"},     // invalid bytes repaired
      {"\xc3", NormalizationForm::Nfd, "\ufffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_unicode(c.text, c.form), c.expected) << ::testing::PrintToString(c.text);
  }
}

TEST(GeneralCategoryTest, ClassesOfSampleCharacters) {
  struct Case {
    char32_t c;
    bool letter, number, punctuation, mark, other;
  };
  const Case cases[] = {
      {U'a', true, false, false, false, false},     {U'\u00e9', true, false, false, false, false},
      {U'\u6211', true, false, false, false, false}, {U'7', false, true, false, false, false},
      {U'\u00b2', false, true, false, false, false}, {U'\u2167', false, true, false, false, false},  // ² and Ⅷ
      {U'!', false, false, true, false, false},     {U'\u3002', false, false, true, false, false},  // 。
      {U'$', false, false, false, false, false},    {U'\u0301', false, false, false, true, false},
      {U'\u200d', false, false, false, false, true}, {U'\n', false, false, false, false, true},
      {U' ', false, false, false, false, false},    {U'\U000E0001', false, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    EXPECT_EQ(is_letter(c.c), c.letter);
    EXPECT_EQ(is_number(c.c), c.number);
    EXPECT_EQ(is_punctuation(c.c), c.punctuation);
    EXPECT_EQ(is_nonspacing_mark(c.c), c.mark);
    EXPECT_EQ(is_other(c.c), c.other);
  }
}

}  // namespace
}  // namespace corvane
