// The tokenizer on the hand-written fixtures: what its callers rely on beyond the peer's
// goldens (decoding with and without special tokens, every id to text and back, truncation,
// the added tokens' flags) and the refusals of files it does not read.
#include "llm/tokenizer/tokenizer.h"

#include <gtest/gtest.h>

#include "tokenizer_fixtures.h"

namespace corvane::llm::tokenizer {
namespace {

using testing::load_fixture;

// Loads a fixture that the test cannot do without; the reason for a failed load is reported before
// the value is taken.
Tokenizer fixture(const std::string& name) {
  auto tokenizer = load_fixture(name);
  EXPECT_TRUE(tokenizer) << tokenizer.error().message();
  return tokenizer.value();
}

TEST(TokenizerDecodeTest, WithAndWithoutSpecialTokens) {
  struct Case {
    std::string fixture;
    std::string text;
    std::string decoded;
    std::string decoded_skipping_special;
  };
  // Skipping drops special tokens typed in the text as well as those the template adds: in the
  // byte-level row both chat marks go along with <|begin_of_text|>. The word-piece row shows that
  // decoding does not undo normalization, since "Hello, World!" comes back in lower case.
  const Case cases[] = {
      {"word_piece", "Hello, World!", "[CLS] hello, world! [SEP]", "hello, world!"},
      {"byte_level_bpe", "<|im_start|>user\nhi<|im_end|>", "<|begin_of_text|><|im_start|>user\nhi<|im_end|>", "user\nhi"},
      {"sentencepiece_bpe", "Hello world", "<s> Hello world", "Hello world"},
      {"word_level", "count to 3", "count to 3 <eos>", "count to 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Tokenizer tokenizer = fixture(c.fixture);
    auto encoding = tokenizer.encode(c.text, true);
    ASSERT_TRUE(encoding) << encoding.error().message();
    EXPECT_EQ(tokenizer.decode(encoding->ids, false).value(), c.decoded);
    EXPECT_EQ(tokenizer.decode(encoding->ids, true).value(), c.decoded_skipping_special);
  }
}

TEST(TokenizerDecodeTest, IdsOutsideTheVocabularyArePassedOver) {
  const Tokenizer tokenizer = fixture("word_level");
  const std::uint32_t count = *tokenizer.token_to_id("count");
  // The unknown id leaves no trace, not even a second space between the two words.
  EXPECT_EQ(tokenizer.decode(std::vector<std::uint32_t>{count, 999'999, count}, false).value(), "count count");
  EXPECT_FALSE(tokenizer.id_to_token(999'999).has_value());
}

TEST(TokenizerDecodeTest, IncompleteByteLevelCharactersBecomeReplacementCharacters) {
  const Tokenizer tokenizer = fixture("byte_level_bpe");
  // "ðŁ" is the first two bytes of a four-byte emoji: alone they are not a character.
  const std::uint32_t prefix = *tokenizer.token_to_id("\xc3\xb0\xc5\x81");
  const std::uint32_t a = *tokenizer.token_to_id("a");
  // The two stray bytes together give one replacement character, and the "a" after them is decoded
  // as usual. The literal is cut before that "a" because the hex escape would otherwise take it
  // in.
  EXPECT_EQ(tokenizer.decode(std::vector<std::uint32_t>{a, prefix, a}, false).value(), "a\xef\xbf\xbd" "a");
}

TEST(TokenizerVocabularyTest, EveryIdToTextAndBack) {
  for (const char* name : testing::kFixtures) {
    SCOPED_TRACE(name);
    const Tokenizer tokenizer = fixture(name);
    std::uint32_t id = 0;
    // Ids are walked from 0 up to the first one without a token, so the fixtures' ids must have no
    // gaps for the walk to reach them all. The way back also fails if two ids share a text, since
    // token_to_id can return only one of them.
    for (; tokenizer.id_to_token(id).has_value(); ++id) {
      const std::string token = *tokenizer.id_to_token(id);
      EXPECT_EQ(tokenizer.token_to_id(token), id) << token;
    }
    // Guards against a walk that ended at once and so checked nothing.
    EXPECT_GT(id, 20u);
  }
}

TEST(TokenizerVocabularyTest, ByteLevelTextSurvivesEncodingAndDecoding) {
  const Tokenizer tokenizer = fixture("byte_level_bpe");
  // The samples cover what a tokenizer easily loses: an empty text, runs of spaces at the edges, a
  // carriage return, a tab, Chinese text, two emoji held together by a joiner, and special tokens
  // written in the text.
  for (const std::string text : {"", "  hello world  ", "line one\r\nline two", "我爱北京 family \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 ok",
                                 "<|im_start|>x<|im_end|>", "tab\there"}) {
    // Special tokens stay off because the template would put <|begin_of_text|> in front, and the
    // decoded text would no longer equal the input.
    auto encoding = tokenizer.encode(text, false);
    ASSERT_TRUE(encoding);
    EXPECT_EQ(tokenizer.decode(encoding->ids, false).value(), text);
  }
}

TEST(TokenizerAddedTokensTest, SpecialAndAddedTokensAreListed) {
  const Tokenizer tokenizer = fixture("byte_level_bpe");
  std::vector<std::string> special;
  for (const AddedToken& token : tokenizer.special_tokens()) special.push_back(token.content);
  // The order is compared too, not only the contents.
  EXPECT_EQ(special, (std::vector<std::string>{"<|endoftext|>", "<|im_start|>", "<|im_end|>", "<|begin_of_text|>"}));
  // Seven added tokens against four special ones: an added token need not be special. <think> is
  // such a one, present in this list but absent from the one above.
  EXPECT_EQ(tokenizer.added_tokens().size(), 7u);
  EXPECT_EQ(tokenizer.token_to_id("<think>"), tokenizer.added_tokens()[4].id);
}

TEST(TokenizerAddedTokensTest, LeftStripTakesTheSpaceBeforeTheToken) {
  const Tokenizer tokenizer = fixture("word_piece");
  auto encoding = tokenizer.encode("the   [MASK] dog", false);
  ASSERT_TRUE(encoding);
  // The three spaces before [MASK] leave no token behind, and the mark comes out whole instead of
  // being cut at its brackets.
  EXPECT_EQ(encoding->tokens, (std::vector<std::string>{"the", "[MASK]", "dog"}));
}

TEST(TokenizerTruncationTest, KeepsTheTemplatesSpecialTokens) {
  struct Case {
    std::string fixture;
    bool add_special_tokens;
    std::size_t max_length;
    std::vector<std::string> before;  // the template's tokens around the kept text tokens
    std::size_t kept;
    std::vector<std::string> after;
  };
  const std::string text = "hello world, the quick brown fox";
  // The limit counts the template's tokens. With "word_piece" and 4, [CLS] and [SEP] take two
  // places and two text tokens remain; with 1 the result still has two tokens, more than the
  // limit. At 100 nothing is cut and all seven text tokens stay.
  const Case cases[] = {
      {"word_piece", true, 4, {"[CLS]"}, 2, {"[SEP]"}},
      {"word_piece", true, 2, {"[CLS]"}, 0, {"[SEP]"}},
      {"word_piece", true, 1, {"[CLS]"}, 0, {"[SEP]"}},  // the template is never cut
      {"word_piece", false, 2, {}, 2, {}},
      {"word_piece", true, 100, {"[CLS]"}, 7, {"[SEP]"}},
      {"byte_level_bpe", true, 3, {"<|begin_of_text|>"}, 2, {}},
      {"sentencepiece_bpe", true, 2, {"<s>"}, 1, {}},
      {"word_level", true, 2, {}, 1, {"<eos>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture + " " + std::to_string(c.max_length));
    const Tokenizer tokenizer = fixture(c.fixture);
    // The uncut encoding supplies the text tokens for the expected result, so the table needs only
    // their count and not how each fixture splits the sentence. Taking them from the front means
    // that these fixtures must cut at the end.
    auto plain = tokenizer.encode(text, false);
    auto encoding = tokenizer.encode(text, c.add_special_tokens, c.max_length);
    ASSERT_TRUE(plain && encoding);
    // Checked before the copy below, which would otherwise run past the end of `plain->tokens`.
    ASSERT_GE(plain->tokens.size(), c.kept);
    std::vector<std::string> expected = c.before;
    expected.insert(expected.end(), plain->tokens.begin(), plain->tokens.begin() + static_cast<std::ptrdiff_t>(c.kept));
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(encoding->tokens, expected);
    // Ids and mask must be cut and extended together with the tokens, or the three lists no longer
    // line up.
    EXPECT_EQ(encoding->ids.size(), expected.size());
    EXPECT_EQ(encoding->attention_mask.size(), expected.size());
  }
}

TEST(TokenizerTruncationTest, TheFilesOwnTruncationApplies) {
  auto tokenizer = Tokenizer::from_json_text(R"({
    "truncation": {"max_length": 3, "direction": "Left", "strategy": "LongestFirst", "stride": 0},
    "pre_tokenizer": {"type": "WhitespaceSplit"},
    "model": {"type": "WordLevel", "vocab": {"<unk>": 0, "a": 1, "b": 2, "c": 3, "d": 4}, "unk_token": "<unk>"}})");
  ASSERT_TRUE(tokenizer) << tokenizer.error().message();
  // The direction "Left" cuts from the front: of four tokens the file's limit of 3 drops "a".
  EXPECT_EQ(tokenizer->encode("a b c d", false)->tokens, (std::vector<std::string>{"b", "c", "d"}));
  // A smaller limit from the caller applies over the file's 3, and the file's direction still
  // holds, so "c" and "d" remain.
  EXPECT_EQ(tokenizer->encode("a b c d", false, 2)->tokens, (std::vector<std::string>{"c", "d"}));
}

TEST(TokenizerReadTest, RefusalsNameWhatFailed) {
  // A valid model to build on, so that in the rows using it only the added component can be
  // refused.
  const std::string word_level = R"("model": {"type": "WordLevel", "vocab": {"<unk>": 0}, "unk_token": "<unk>"})";
  struct Case {
    std::string json;
    std::string message;
  };
  // Messages are matched in part. A component inside a Sequence is reported with the outer name in
  // front, which tells where in the file the refusal arose. Broken JSON and a top level that is
  // not an object come back as errors in the same way.
  const Case cases[] = {
      {R"({"model": {"type": "Mystery", "vocab": {}}})", "unsupported model type `Mystery`"},
      {R"({"model": {"type": "Unigram", "vocab": [["a", -1.0]], "unk_id": 0}})", "Unigram models are not supported"},
      {"{" + word_level + R"(, "normalizer": {"type": "Precompiled", "precompiled_charsmap": ""}})",
       "unsupported normalizer type `Precompiled`"},
      {"{" + word_level + R"(, "pre_tokenizer": {"type": "CharDelimiterSplit", "delimiter": " "}})",
       "unsupported pre_tokenizer type `CharDelimiterSplit`"},
      {"{" + word_level + R"(, "decoder": {"type": "CTC"}})", "unsupported decoder type `CTC`"},
      {"{" + word_level + R"(, "post_processor": {"type": "Mystery"}})", "unsupported post_processor type `Mystery`"},
      {"{" + word_level + R"(, "normalizer": {"type": "Sequence", "normalizers": [{"type": "Nope"}]}})",
       "normalizer Sequence: unsupported normalizer type `Nope`"},
      {"{" + word_level + R"(, "normalizer": {"type": "Replace", "pattern": {"Regex": "(unclosed"}, "content": ""}})",
       "normalizer Replace: invalid pattern `(unclosed`"},
      {"{" + word_level + R"(, "normalizer": {"type": "Replace", "content": ""}})", "normalizer Replace: missing field `pattern`"},
      {"{" + word_level + R"(, "normalizer": {"lowercase": true}})", "normalizer: missing field `type`"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": ["a b"]}})", "merges: \"a b\" uses a token that is not in the vocabulary"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": ["ab"]}})", "is not two tokens split by one space"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 0}, "dropout": 0.1}})", "BPE dropout is not supported"},
      {R"({"normalizer": null})", "missing field `model`"},
      {R"({"model": {"type": "WordLevel", "vocab": )", "EOF while parsing"},
      {"[1, 2]", "expected a tokenizer map"},
  };
  for (const auto& c : cases) {
    auto tokenizer = Tokenizer::from_json_text(c.json);
    ASSERT_FALSE(tokenizer) << c.json;
    EXPECT_NE(tokenizer.error().message().find(c.message), std::string::npos) << tokenizer.error().message();
  }
}

TEST(TokenizerReadTest, DeeplyNestedSequencesAreRefused) {
  std::string normalizer = R"({"type": "Lowercase"})";
  // Each pass wraps the result of the one before, which ends in 40 Sequences around a single
  // Lowercase. Each part is valid alone, so only the depth can be the reason for the refusal.
  for (int i = 0; i < 40; ++i) normalizer = R"({"type": "Sequence", "normalizers": [)" + normalizer + "]}";
  auto tokenizer = Tokenizer::from_json_text(
      R"({"model": {"type": "WordLevel", "vocab": {"<unk>": 0}, "unk_token": "<unk>"}, "normalizer": )" + normalizer + "}");
  ASSERT_FALSE(tokenizer);
  // The text is matched up to the number, so the limit can change without touching this line as
  // long as 40 levels exceed it.
  EXPECT_NE(tokenizer.error().message().find("nested deeper than"), std::string::npos) << tokenizer.error().message();
}

TEST(TokenizerReadTest, AMissingFileIsNotFound) {
  auto tokenizer = Tokenizer::from_json_file("/nonexistent/tokenizer.json");
  ASSERT_FALSE(tokenizer);
  // The cause lets a caller tell a missing file from a malformed one without reading the message,
  // which still has to name the path.
  EXPECT_TRUE(tokenizer.error().is(EngineError::Cause::NotFound));
  EXPECT_NE(tokenizer.error().message().find("/nonexistent/tokenizer.json"), std::string::npos);
}

}  // namespace
}  // namespace corvane::llm::tokenizer
