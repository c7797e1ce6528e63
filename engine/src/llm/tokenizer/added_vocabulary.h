#pragma once
// The added tokens of a `tokenizer.json` (chat markers, [CLS], <s>, …): they are cut out of
// the text before the normalizer and the model see it, each with its flags. Tokens marked
// `normalized` are matched in the normalized text, the others in the text as given.
// Immutable once read; safe to share between threads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::llm::tokenizer {

class Normalizer;

struct AddedToken {
  std::uint32_t id = 0;
  std::string content;
  bool single_word = false;  // matched only between non-word characters
  bool lstrip = false;       // takes the white space before it
  bool rstrip = false;       // takes the white space after it
  bool normalized = true;    // matched in the normalized text
  bool special = false;      // skipped by decoding that skips special tokens
};

// A run of text: either an added token's id or text still to tokenize.
struct TextSegment {
  std::string text;
  std::optional<std::uint32_t> token_id;
};

class AddedVocabulary {
 public:
  // Reads the "added_tokens" list (absent: none). The contents of normalized tokens go
  // through `normalizer` (when there is one), as the text will, so that they match what they
  // were meant to.
  static Result<AddedVocabulary> from_json(const json::Value* added_tokens, const Normalizer* normalizer);

  const std::vector<AddedToken>& tokens() const { return tokens_; }
  const AddedToken* find_by_id(std::uint32_t id) const;
  const AddedToken* find_by_content(std::string_view content) const;
  bool is_special(std::uint32_t id) const;

  // Cuts `text` at the tokens of one pass (`normalized` false: the raw pass; true: the pass
  // over normalized text). Leftmost match first, the longest token at one position.
  std::vector<TextSegment> split(std::string_view text, bool normalized) const;

 private:
  struct Candidate {
    std::string pattern;  // the content, normalized for normalized tokens
    std::size_t token_index;
  };
  struct Pass {
    // Candidates by their first byte, longest first.
    std::array<std::vector<Candidate>, 256> by_first_byte;
    bool empty = true;
  };
  void index(std::size_t token_index, std::string pattern, bool normalized);

  std::vector<AddedToken> tokens_;
  std::unordered_map<std::uint32_t, std::size_t> by_id_;
  Pass raw_;
  Pass normalized_;
};

}  // namespace corvane::llm::tokenizer
