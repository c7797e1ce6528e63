// The pipeline's components one at a time, on the format's own examples and on the rules the
// JavaScript peer does not cover (Split behaviours it lacks, Oniguruma's \G, BPE options).
#include <gtest/gtest.h>

#include "core/json.h"
#include "llm/tokenizer/decoder.h"
#include "llm/tokenizer/normalizer.h"
#include "llm/tokenizer/pre_tokenizer.h"
#include "llm/tokenizer/tokenizer.h"

namespace corvane::llm::tokenizer {
namespace {

// A spec that does not parse is reported with its text. The default value returned then keeps the
// failed result from being dereferenced.
json::Value parse(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// Runs one pre-tokenizer over a single piece. The vector is both input and output: it goes in
// holding the whole text and comes back holding the pieces. Failures are reported with EXPECT and
// an early return, because ASSERT works only in functions that return nothing.
std::vector<std::string> pre_tokenize(const std::string& spec, const std::string& text, bool at_text_start = true) {
  auto pre_tokenizer = read_pre_tokenizer(parse(spec));
  EXPECT_TRUE(pre_tokenizer) << pre_tokenizer.error().message();
  if (!pre_tokenizer) return {};
  std::vector<Piece> pieces{{text, at_text_start}};
  auto done = (*pre_tokenizer)->pre_tokenize(pieces);
  EXPECT_TRUE(done) << done.error().message();
  std::vector<std::string> out;
  for (const Piece& piece : pieces) out.push_back(piece.text);
  return out;
}

// The sample has three matches of "-", two of them side by side, which is where the behaviours
// differ. Removed leaves no empty piece between the pair. MergedWithPrevious gives "final-" the
// first hyphen of the pair, and the second, with no text before it, stands alone; MergedWithNext
// mirrors this. Contiguous joins the pair into "--".
TEST(PreTokenizerTest, SplitBehaviours) {
  struct Case {
    std::string behavior;
    std::vector<std::string> pieces;
  };
  // MergedWithPrevious, MergedWithNext and Contiguous are absent from the peer: these rows
  // follow the format's rules.
  const Case cases[] = {
      {"Removed", {"the", "final", "countdown"}},
      {"Isolated", {"the", "-", "final", "-", "-", "countdown"}},
      {"MergedWithPrevious", {"the-", "final-", "-", "countdown"}},
      {"MergedWithNext", {"the", "-final", "-", "-countdown"}},
      {"Contiguous", {"the", "-", "final", "--", "countdown"}},
  };
  for (const auto& c : cases) {
    // The behaviour is spliced between two raw strings, so the rows differ in that one field only.
    EXPECT_EQ(pre_tokenize(R"({"type": "Split", "pattern": {"String": "-"}, "behavior": ")" + c.behavior + R"(", "invert": false})",
                           "the-final--countdown"),
              c.pieces)
        << c.behavior;
  }
}

TEST(PreTokenizerTest, EachTypeOnASample) {
  struct Case {
    std::string spec;
    std::string text;
    std::vector<std::string> pieces;
    // One Metaspace row with the scheme "first" sets this to false: a piece that does not open the
    // text gets no mark in front, so "hey friend" keeps a bare "hey".
    bool at_text_start = true;
  };
  const std::string meta = "\xe2\x96\x81";  // ▁
  // With `invert` the text outside the matches is what Removed drops, so "a  b" leaves just its
  // two spaces. The digit pattern is greedy, hence "123" and then "45". In the ByteLevel rows
  // "\xc4\xa0" is the letter that stands for a space byte: "Hello  world" first gains a leading
  // space, and of the two spaces in the middle one stands alone and the other goes with "world".
  const Case cases[] = {
      {R"({"type": "Split", "pattern": {"Regex": "\\s+"}, "behavior": "Removed", "invert": true})", "a  b", {"  "}},
      {R"({"type": "Split", "pattern": {"Regex": "\\p{N}{1,3}"}, "behavior": "Isolated", "invert": false})", "x12345",
       {"x", "123", "45"}},
      // \G holds only where the search starts: Oniguruma's result, which the peer cannot give.
      {R"({"type": "Split", "pattern": {"Regex": "\\G\\w"}, "behavior": "Isolated", "invert": false})", "ab c", {"a", "b", " c"}},
      {R"({"type": "ByteLevel", "add_prefix_space": true, "use_regex": true})", "Hello  world",
       {"\xc4\xa0Hello", "\xc4\xa0", "\xc4\xa0world"}},
      {R"({"type": "ByteLevel", "add_prefix_space": false, "use_regex": false})", "Hi you", {"Hi\xc4\xa0you"}},
      {R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always", "split": true})", "hey friend",
       {meta + "hey", meta + "friend"}},
      {R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "never", "split": true})", "hey friend",
       {"hey", meta + "friend"}},
      {R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "first", "split": false})", "hey friend",
       {meta + "hey" + meta + "friend"}},
      {R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "first", "split": false})", "hey friend",
       {"hey" + meta + "friend"}, false},
      {R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": false})", "a b", {"a", meta + "b"}},
      {R"({"type": "Whitespace"})", "Hey man!! ok?", {"Hey", "man", "!!", "ok", "?"}},
      {R"({"type": "WhitespaceSplit"})", " Hey man!!\tok ", {"Hey", "man!!", "ok"}},
      {R"({"type": "BertPreTokenizer"})", "Hey, you!  \xe3\x80\x82", {"Hey", ",", "you", "!", "\xe3\x80\x82"}},
      {R"({"type": "Punctuation"})", "Hey, you!", {"Hey", ",", " you", "!"}},
      {R"({"type": "Punctuation", "behavior": "Removed"})", "a,b", {"a", "b"}},
      {R"({"type": "Digits", "individual_digits": true})", "Call 123", {"Call ", "1", "2", "3"}},
      {R"({"type": "Digits", "individual_digits": false})", "Call 123 4", {"Call ", "123", " ", "4"}},
      {R"({"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"}, {"type": "Digits", "individual_digits": true}]})",
       "a12 b", {"a", "1", "2", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pre_tokenize(c.spec, c.text, c.at_text_start), c.pieces) << c.spec;
}

TEST(NormalizerTest, EachTypeOnASample) {
  struct Case {
    std::string spec;
    std::string text;
    std::string normalized;
  };
  // Some literals are cut in two, as in "\x81" "1", because a hex escape would otherwise take the
  // following digit or letter a to f as part of itself. The capital sigma ends its word and so
  // becomes the final form, \xcf\x82. In the first BertNormalizer row the tab turns into a space,
  // the joiner and the control character vanish, and both Chinese characters get a space on each
  // side; with `strip_accents` null and `lowercase` true the accent goes too, while false keeps it
  // in the next row.
  const Case cases[] = {
      {R"({"type": "NFC"})", "cafe\xcc\x81", "caf\xc3\xa9"},
      {R"({"type": "NFD"})", "caf\xc3\xa9", "cafe\xcc\x81"},
      {R"({"type": "NFKC"})", "\xef\xac\x81" "1", "fi1"},
      {R"({"type": "NFKD"})", "\xc3\xa9", "e\xcc\x81"},
      {R"({"type": "Lowercase"})", "HeLLo \xc3\x80\xce\xa3", "hello \xc3\xa0\xcf\x82"},
      {R"({"type": "Strip", "strip_left": true, "strip_right": true})", " \t x y \n", "x y"},
      {R"({"type": "Strip", "strip_left": true, "strip_right": false})", "  x  ", "x  "},
      {R"({"type": "StripAccents"})", "cafe\xcc\x81", "cafe"},
      {R"({"type": "Replace", "pattern": {"String": " "}, "content": "▁"})", "a b", "a\xe2\x96\x81" "b"},
      {R"({"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "})", "a \t\n b", "a b"},
      {R"({"type": "Prepend", "prepend": "▁"})", "hi", "\xe2\x96\x81hi"},
      {R"({"type": "Prepend", "prepend": "▁"})", "", ""},
      {R"({"type": "BertNormalizer", "clean_text": true, "handle_chinese_chars": true, "strip_accents": null, "lowercase": true})",
       "H\xc3\xa9llo\tWorld\xe2\x80\x8d\x01 \xe6\x88\x91\xe4\xbb\xac", "hello world  \xe6\x88\x91  \xe4\xbb\xac "},
      {R"({"type": "BertNormalizer", "clean_text": false, "handle_chinese_chars": false, "strip_accents": false, "lowercase": true})",
       "H\xc3\xa9\tX", "h\xc3\xa9\tx"},
      {R"({"type": "Sequence", "normalizers": [{"type": "NFD"}, {"type": "StripAccents"}, {"type": "Lowercase"}]})",
       "\xc3\x87" "a", "ca"},
  };
  for (const auto& c : cases) {
    auto normalizer = read_normalizer(parse(c.spec));
    ASSERT_TRUE(normalizer) << normalizer.error().message();
    // normalize rewrites its argument in place, so it gets a copy and the table's row stays as it
    // was.
    std::string text = c.text;
    ASSERT_TRUE((*normalizer)->normalize(text));
    EXPECT_EQ(text, c.normalized) << c.spec;
  }
}

TEST(DecoderTest, EachTypeOnASample) {
  struct Case {
    std::string spec;
    std::vector<std::string> tokens;
    std::string decoded;
  };
  // In the byte-fallback row E6 97 A5 join into one character, while FF and C3, which form none,
  // give a replacement character each. Strip takes at most `start` spaces from the left of each
  // token: " hi " becomes "hi " and "  x" becomes " x", which join with two spaces between. The
  // BPE suffix turns into a space inside the text and into nothing on the last token. WordPiece
  // cleanup closes the gap before "!" but leaves "n ' t" apart.
  const Case cases[] = {
      {R"({"type": "ByteLevel"})", {"\xc4\xa0hello", "\xc4\xa0world", "\xc4\x8a"}, " hello world\n"},
      {R"({"type": "ByteLevel"})", {"a", "\xc3\xb0\xc5\x81"}, "a\xef\xbf\xbd"},  // an incomplete character
      {R"({"type": "ByteLevel"})", {"hi", "<|\xe2\x9c\x93|>"}, "hi<|\xe2\x9c\x93|>"},  // outside the alphabet: as written
      {R"({"type": "WordPiece", "prefix": "##", "cleanup": true})", {"un", "##aff", "##able", "!", "do", "n", "'", "t"},
       "unaffable! do n ' t"},
      {R"({"type": "WordPiece", "prefix": "##", "cleanup": false})", {"un", "##aff", "!"}, "unaff !"},
      {R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always"})", {"\xe2\x96\x81hey", "\xe2\x96\x81" "friend"},
       "hey friend"},
      {R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "never"})", {"\xe2\x96\x81hey"}, " hey"},
      {R"({"type": "Sequence", "decoders": [{"type": "ByteFallback"}, {"type": "Fuse"}]})",
       {"<0x61>", "b", "<0xE6>", "<0x97>", "<0xA5>", "c", "<0xFF>", "<0xC3>"}, "ab\xe6\x97\xa5" "c\xef\xbf\xbd\xef\xbf\xbd"},
      {R"({"type": "Strip", "content": " ", "start": 1, "stop": 0})", {" hi ", "  x"}, "hi  x"},
      {R"({"type": "Replace", "pattern": {"String": "▁"}, "content": " "})", {"\xe2\x96\x81" "a\xe2\x96\x81" "b"}, " a b"},
      {R"({"type": "BPEDecoder", "suffix": "</w>"})", {"hel", "lo</w>", "wor", "ld</w>"}, "hello world"},
  };
  for (const auto& c : cases) {
    auto decoder = read_decoder(parse(c.spec));
    ASSERT_TRUE(decoder) << decoder.error().message();
    std::vector<std::string> tokens = c.tokens;
    // decode_chain rewrites the token list in place. The parts are then joined with nothing
    // between them, so any space in the result was put there by the decoder.
    ASSERT_TRUE((*decoder)->decode_chain(tokens));
    std::string joined;
    for (const std::string& token : tokens) joined += token;
    EXPECT_EQ(joined, c.decoded) << c.spec;
  }
}

// A BPE tokenizer over a whitespace split with the given model options.
Tokenizer bpe(const std::string& options, const std::string& vocab, const std::string& merges) {
  // `options` is spliced in as JSON members between "type" and "vocab", so it needs at least one
  // member and no trailing comma; an empty string would leave two commas in a row. No decoder is
  // given, which matters to tests that decode.
  auto tokenizer = Tokenizer::from_json_text(R"({"pre_tokenizer": {"type": "WhitespaceSplit"}, "model": {"type": "BPE", )" +
                                             options + R"(, "vocab": )" + vocab + R"(, "merges": )" + merges + "}}");
  EXPECT_TRUE(tokenizer) << tokenizer.error().message();
  return tokenizer.value();
}

// Encodes without the template's special tokens, so the result holds the model's own tokens only.
// A failed encoding is reported and gives an empty list.
std::vector<std::string> tokens_of(const Tokenizer& tokenizer, const std::string& text) {
  auto encoding = tokenizer.encode(text, false);
  EXPECT_TRUE(encoding) << encoding.error().message();
  return encoding ? encoding->tokens : std::vector<std::string>{};
}

TEST(BpeModelTest, MergeOptions) {
  // The vocabulary holds the result of each merge used below. "<0x7A>" is the byte token for "z";
  // "y" has none, so the two letters part ways under byte fallback.
  const std::string vocab = R"({"<unk>": 0, "a": 1, "b": 2, "c": 3, "ab": 4, "abc": 5, "bc": 6, "<0x7A>": 7})";
  // The lower rank wins: "b c" (rank 0) before "a b" (rank 1).
  EXPECT_EQ(tokens_of(bpe(R"("unk_token": "<unk>")", vocab, R"(["b c", "a b"])"), "abc"), (std::vector<std::string>{"a", "bc"}));
  // Merges may also be written as pairs. The result of one merge feeds the next: "a" and "b" give
  // "ab", which then joins "c".
  EXPECT_EQ(tokens_of(bpe(R"("unk_token": "<unk>")", vocab, R"([["a", "b"], ["ab", "c"]])"), "abc"),
            (std::vector<std::string>{"abc"}));
  // Unknown characters: one token each, fused into one, or dropped without an unknown token.
  EXPECT_EQ(tokens_of(bpe(R"("unk_token": "<unk>", "fuse_unk": false)", vocab, "[]"), "axyb"),
            (std::vector<std::string>{"a", "<unk>", "<unk>", "b"}));
  EXPECT_EQ(tokens_of(bpe(R"("unk_token": "<unk>", "fuse_unk": true)", vocab, "[]"), "axyb"),
            (std::vector<std::string>{"a", "<unk>", "b"}));
  EXPECT_EQ(tokens_of(bpe(R"("unk_token": null)", vocab, "[]"), "axyb"), (std::vector<std::string>{"a", "b"}));
  // Byte fallback where the byte tokens exist, the unknown token where they do not.
  EXPECT_EQ(tokens_of(bpe(R"("unk_token": "<unk>", "byte_fallback": true)", vocab, "[]"), "azy"),
            (std::vector<std::string>{"a", "<0x7A>", "<unk>"}));
  // ignore_merges takes a whole word found in the vocabulary as it is.
  EXPECT_EQ(tokens_of(bpe(R"("ignore_merges": true)", vocab, R"(["b c"])"), "abc bca"),
            (std::vector<std::string>{"abc", "bc", "a"}));
  // The same word now goes through the merges: "b" and "c" join, and no merge joins "a" to "bc",
  // so "abc" stays split although the vocabulary has it.
  EXPECT_EQ(tokens_of(bpe(R"("ignore_merges": false)", vocab, R"(["b c"])"), "abc"), (std::vector<std::string>{"a", "bc"}));
}

TEST(BpeModelTest, SubwordPrefixAndWordSuffix) {
  // Merged tokens drop the right side's prefix: "a" + "##b" gives "ab".
  const Tokenizer prefixed =
      bpe(R"("continuing_subword_prefix": "##")", R"({"a": 0, "##b": 1, "##c": 2, "ab": 3, "abc": 4})", R"(["a ##b", "ab ##c"])");
  // In "abc" both merges apply in turn, "a" + "##b" and then "ab" + "##c". In "ac" no merge pairs
  // "a" with "##c", so the two stay apart and the second keeps its prefix.
  EXPECT_EQ(tokens_of(prefixed, "abc ac"), (std::vector<std::string>{"abc", "a", "##c"}));
  // The suffix marks a word's last character; "a</w>" is not in the vocabulary and is dropped.
  const Tokenizer suffixed = bpe(R"("end_of_word_suffix": "</w>")", R"({"a": 0, "b</w>": 1, "ab</w>": 2, "b": 3})",
                                 R"(["a b</w>"])");
  // In "ab" the last character is looked up as "b</w>" and merges with "a". In "ba" the "b" is not
  // last, so it matches the plain entry.
  EXPECT_EQ(tokens_of(suffixed, "ab ba"), (std::vector<std::string>{"ab</w>", "b"}));
}

// The word has no whitespace to split it, so all 100,000 characters reach the merges as one unit.
// The first merge leaves 50,000 "ab" tokens and the second 25,000 "abab", which no further merge
// joins.
TEST(BpeModelTest, AHundredKilobyteWordEncodesAndDecodes) {
  const Tokenizer tokenizer = bpe("\"unk_token\": null", R"({"a": 0, "b": 1, "ab": 2, "abab": 3})", R"(["a b", "ab ab"])");
  std::string word;
  for (int i = 0; i < 50'000; ++i) word += "ab";
  auto encoding = tokenizer.encode(word, false);
  ASSERT_TRUE(encoding);
  EXPECT_EQ(encoding->tokens, std::vector<std::string>(25'000, "abab"));
  // Without a decoder, tokens are joined with spaces.
  std::string spaced = "abab";
  // Counting starts at 1 because `spaced` already holds the first "abab"; the result has 25,000
  // words and 24,999 spaces.
  for (int i = 1; i < 25'000; ++i) spaced += " abab";
  EXPECT_EQ(tokenizer.decode(encoding->ids, false).value(), spaced);
}

TEST(HostileInputTest, ABacktrackingPatternFailsInsteadOfHanging) {
  auto tokenizer = Tokenizer::from_json_text(R"({
    "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "(a|aa)+$"}, "behavior": "Isolated", "invert": false},
    "model": {"type": "WordLevel", "vocab": {"<unk>": 0}, "unk_token": "<unk>"}})");
  // Reading has to succeed here: the pattern is well formed, and its cost shows only when a text
  // is searched.
  ASSERT_TRUE(tokenizer) << tokenizer.error().message();
  // Every way of cutting 200 a's into ones and twos is tried before "!" fails the match.
  auto encoding = tokenizer->encode(std::string(200, 'a') + "!", false);
  // The search gives up and encode passes that on as an error, rather than returning the text
  // unsplit.
  ASSERT_FALSE(encoding);
  EXPECT_NE(encoding.error().message().find("pattern search failed"), std::string::npos) << encoding.error().message();
}

}  // namespace
}  // namespace corvane::llm::tokenizer
