/*
 * Declares two models behind one interface that differ in how `tokenize` treats a piece; both
 * answer id and text lookups straight from the vocabulary they own. The constructors are private,
 * so objects come from `from_json`.
 */
#pragma once
// The two whole-word models: WordPiece (greedy longest-first sub-words after the first marked
// with a prefix, BERT's scheme) and WordLevel (one token per piece). Immutable once read.

#include "llm/tokenizer/model.h"
#include "llm/tokenizer/vocabulary.h"

namespace corvane::llm::tokenizer {

// Entries that continue a word carry the prefix in the vocabulary, so lookups by text need it too:
// "##ing" and "ing" are different tokens.
class WordPieceModel final : public Model {
 public:
  static Result<std::unique_ptr<WordPieceModel>> from_json(const json::Value& value);

  Result<void> tokenize(std::string_view piece, std::vector<Token>& out) const override;
  std::optional<std::uint32_t> token_to_id(std::string_view token) const override { return vocab_.id_of(token); }
  // The view points into `vocab_` and is valid no longer than the model.
  std::optional<std::string_view> id_to_token(std::uint32_t id) const override { return vocab_.token_of(id); }
  // The highest id plus one, which exceeds the number of tokens when ids have gaps.
  std::uint32_t vocab_size() const override { return vocab_.size(); }

 private:
  WordPieceModel(Vocabulary vocab, std::string unk_token, std::string prefix, std::size_t max_chars)
      : vocab_(std::move(vocab)), unk_token_(std::move(unk_token)), prefix_(std::move(prefix)), max_chars_(max_chars) {}
  Result<void> emit_unknown(std::vector<Token>& out) const;

  Vocabulary vocab_;
  std::string unk_token_;
  std::string prefix_;
  // Counted in characters of the piece, before any prefix is added.
  std::size_t max_chars_;
};

class WordLevelModel final : public Model {
 public:
  static Result<std::unique_ptr<WordLevelModel>> from_json(const json::Value& value);

  Result<void> tokenize(std::string_view piece, std::vector<Token>& out) const override;
  std::optional<std::uint32_t> token_to_id(std::string_view token) const override { return vocab_.id_of(token); }
  std::optional<std::string_view> id_to_token(std::uint32_t id) const override { return vocab_.token_of(id); }
  std::uint32_t vocab_size() const override { return vocab_.size(); }

 private:
  WordLevelModel(Vocabulary vocab, std::string unk_token) : vocab_(std::move(vocab)), unk_token_(std::move(unk_token)) {}

  Vocabulary vocab_;
  // Also the text of the token given for an unknown piece, so the piece's own spelling is not
  // kept.
  std::string unk_token_;
};

}  // namespace corvane::llm::tokenizer
