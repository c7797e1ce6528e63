#pragma once
// The model of a `tokenizer.json`: it turns one pre-tokenized piece into vocabulary tokens
// (BPE, WordPiece or WordLevel) and maps tokens to ids and back. Implementations are safe to
// share between threads (BPE's word cache has its own lock).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::llm::tokenizer {

struct Token {
  std::uint32_t id = 0;
  std::string value;
};

class Model {
 public:
  virtual ~Model() = default;
  // Appends the tokens of one piece (non-empty, valid UTF-8) to `out`.
  virtual Result<void> tokenize(std::string_view piece, std::vector<Token>& out) const = 0;
  virtual std::optional<std::uint32_t> token_to_id(std::string_view token) const = 0;
  virtual std::optional<std::string_view> id_to_token(std::uint32_t id) const = 0;
  // One more than the highest id of the vocabulary.
  virtual std::uint32_t vocab_size() const = 0;
};

// Reads the "model" value: BPE, WordPiece or WordLevel; a Unigram model or an unknown type is
// refused with an error naming it.
Result<std::unique_ptr<Model>> read_model(const json::Value& value);

}  // namespace corvane::llm::tokenizer
