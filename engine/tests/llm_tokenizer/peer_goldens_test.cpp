// The engine against the JavaScript peer (@huggingface/tokenizers 0.2.0) on every fixture and
// every input of the shared table: ids and tokens with and without the template's special
// tokens, and the peer's ids decoded with and without skipping special tokens.
#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/atomic_file.h"
#include "support/build_paths.h"
#include "tokenizer_fixtures.h"

namespace corvane::llm::tokenizer {
namespace {

using testing::input_bytes;
using testing::load_fixture;

// Where the peer parts from the format's rules, the engine's result is written here by hand.
// Rows not named here must match the peer exactly.
struct Divergence {
  std::string fixture;
  std::string input;  // empty: every input of the fixture
  std::string reason;
  // The engine's tokens without and with the template's special tokens; both empty: the rule
  // named in `reason` is applied to the peer's row instead (see `expected_encoding`).
  std::vector<std::string> tokens_without_special;
  std::vector<std::string> tokens_with_special;
};

// The row of `added_token_glued` in the byte-level fixture as the format reads it.
std::vector<std::string> glued_tokens() {
  const std::string space = "\xc4\xa0";  // Ġ, the byte-level space
  return {"g", "l", "u", "e", "d", "<think>", "w", "or", "d", "s", "</think>", "d", "on", "e", space + "and",
          space + "the", "[", "M", "A", "S", "K", "]", "do", "g", space, "[SW]", space, "x", "[", "S", "W", "]", "y"};
}

std::vector<std::string> with_prefix(std::string prefix, std::vector<std::string> tokens) {
  tokens.insert(tokens.begin(), std::move(prefix));
  return tokens;
}

const std::vector<Divergence>& divergences() {
  static const std::vector<Divergence> table = {
      {"word_level", "",
       "the peer has no WordLevel model of its own: an unknown word comes back as itself without an id, where "
       "the format gives the unknown token (here <unk>, id 0)",
       {}, {}},
      {"byte_level_bpe", "added_token_glued",
       "the peer matches a `single_word` added token inside a word (x[SW]y); the format matches it only "
       "between non-word characters",
       glued_tokens(), with_prefix("<|begin_of_text|>", glued_tokens())},
  };
  return table;
}

const Divergence* divergence_for(const std::string& fixture, const std::string& input) {
  for (const Divergence& row : divergences()) {
    if (row.fixture == fixture && (row.input.empty() || row.input == input)) return &row;
  }
  return nullptr;
}

// The peer's ids and tokens, with the divergence applied where one is written.
void expected_encoding(const Tokenizer& tokenizer, const Divergence* divergence, const json::Value& peer,
                       std::vector<std::uint32_t>& ids, std::vector<std::string>& tokens) {
  for (std::size_t i = 0; i < peer.at("ids").size(); ++i) {
    const json::Value& id = peer.at("ids")[i];
    if (id.is_null() && divergence != nullptr && divergence->tokens_without_special.empty()) {
      ids.push_back(*tokenizer.token_to_id("<unk>"));
      tokens.push_back("<unk>");
      continue;
    }
    ids.push_back(id.is_null() ? 0xFFFFFFFFu : id.get<std::uint32_t>());
    tokens.push_back(peer.at("tokens")[i].get<std::string>());
  }
}

TEST(PeerGoldensTest, EveryFixtureMatchesThePeerOnEveryInput) {
  auto text = platform::read_file_if_exists(testing::goldens_path());
  ASSERT_TRUE(text) << text.error().message();
  if (!text->has_value()) {
    if (const auto reason = corvane::testing::node_unavailable_reason()) GTEST_SKIP() << *reason;
    FAIL() << "no goldens at " << testing::goldens_path() << " although Node.js is available";
  }
  auto goldens = json::parse(**text);
  ASSERT_TRUE(goldens) << goldens.error().message();
  for (const char* name : testing::kFixtures) {
    SCOPED_TRACE(name);
    auto tokenizer = load_fixture(name);
    ASSERT_TRUE(tokenizer) << tokenizer.error().message();
    const json::Value& rows = goldens->at("fixtures").at(name);
    for (const auto& [input, row] : rows.items()) {
      SCOPED_TRACE(input);
      const Divergence* divergence = divergence_for(name, input);
      const std::string bytes = input_bytes(input);
      for (const bool special : {false, true}) {
        auto encoding = tokenizer->encode(bytes, special);
        ASSERT_TRUE(encoding) << encoding.error().message();
        std::vector<std::uint32_t> ids;
        std::vector<std::string> tokens;
        if (divergence != nullptr && !divergence->tokens_without_special.empty()) {
          tokens = special ? divergence->tokens_with_special : divergence->tokens_without_special;
          for (const std::string& token : tokens) ids.push_back(*tokenizer->token_to_id(token));
        } else {
          expected_encoding(*tokenizer, divergence, row.at(special ? "with_special" : "without_special"), ids, tokens);
        }
        EXPECT_EQ(encoding->tokens, tokens) << (special ? "with" : "without") << " special tokens";
        EXPECT_EQ(encoding->ids, ids) << (special ? "with" : "without") << " special tokens";
        EXPECT_EQ(encoding->attention_mask, std::vector<std::uint32_t>(ids.size(), 1));
      }
      std::vector<std::uint32_t> peer_ids;
      for (const json::Value& id : row.at("with_special").at("ids")) {
        if (!id.is_null()) peer_ids.push_back(id.get<std::uint32_t>());
      }
      auto decoded = tokenizer->decode(peer_ids, false);
      auto skipped = tokenizer->decode(peer_ids, true);
      ASSERT_TRUE(decoded && skipped);
      EXPECT_EQ(*decoded, row.at("decoded").get<std::string>());
      EXPECT_EQ(*skipped, row.at("decoded_skipping_special").get<std::string>());
    }
  }
}

}  // namespace
}  // namespace corvane::llm::tokenizer
