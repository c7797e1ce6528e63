/*
 * Turns one piece of text at a time into tokens by vocabulary lookup. Both models are read from
 * JSON with defaults for the settings that may be left out, and their `tokenize` methods append to
 * the caller's list. WordPiece cuts a piece into known parts, WordLevel takes it whole, and either
 * falls back to the unknown token. That token is looked up only when needed, so a vocabulary
 * without it still loads, and the error comes with the first piece that needs it.
 */
#include "llm/tokenizer/word_models.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "core/json.h"
#include "core/unicode_text.h"
#include "llm/tokenizer/component_json.h"

namespace corvane::llm::tokenizer {

namespace {

Result<Vocabulary> read_vocab(const json::Value& value) {
  auto vocab_value = json::required_field(value, "vocab");
  if (!vocab_value) return fail(std::move(vocab_value).error());
  return Vocabulary::from_json(**vocab_value);
}

EngineError missing_unknown(std::string_view model, std::string_view unk_token) {
  return EngineError::validation(fmt::format("{}: the unknown token \"{}\" is not in the vocabulary", model, unk_token));
}

}  // namespace

Result<std::unique_ptr<WordPieceModel>> WordPieceModel::from_json(const json::Value& value) {
  auto vocab = read_vocab(value);
  if (!vocab) return fail(std::move(vocab).error());
  auto unk = string_or(value, "unk_token", "[UNK]");
  auto prefix = string_or(value, "continuing_subword_prefix", "##");
  auto max_chars = size_or(value, "max_input_chars_per_word", 100);
  if (!unk) return fail(std::move(unk).error());
  if (!prefix) return fail(std::move(prefix).error());
  if (!max_chars) return fail(std::move(max_chars).error());
  return std::unique_ptr<WordPieceModel>(new WordPieceModel(std::move(*vocab), std::move(*unk), std::move(*prefix), *max_chars));
}

Result<void> WordPieceModel::emit_unknown(std::vector<Token>& out) const {
  const auto id = vocab_.id_of(unk_token_);
  if (!id) return fail(missing_unknown("WordPiece", unk_token_));
  out.push_back({*id, unk_token_});
  return {};
}

Result<void> WordPieceModel::tokenize(std::string_view piece, std::vector<Token>& out) const {
  // The limit counts characters, not bytes, and a piece of exactly `max_chars_` is still searched.
  if (count_chars(piece) > max_chars_) return emit_unknown(out);
  // Longest vocabulary entry from each position on; one position without any makes the whole
  // word unknown. Words are short (`max_chars_`), so the quadratic search stays cheap.
  std::vector<Token> pieces;
  // With "un", "##aff" and "##able" known, "unaffable" shrinks to "un" at 0, "##affable" shrinks
  // to "##aff" at 2, and "##able" fits at 5. An empty piece gives no tokens.
  std::size_t start = 0;
  std::string candidate;
  while (start < piece.size()) {
    std::size_t end = piece.size();
    std::optional<std::uint32_t> found;
    while (start < end) {
      candidate.clear();
      if (start > 0) candidate += prefix_;
      candidate.append(piece.substr(start, end - start));
      found = vocab_.id_of(candidate);
      if (found) break;
      // Step back one whole character.
      auto back = static_cast<int32_t>(end);
      UChar32 c;
      // `start` is the lower bound of the step; once the first character has been stepped over,
      // `end` equals `start` and the search ends with nothing found.
      U8_PREV(piece.data(), static_cast<int32_t>(start), back, c);
      end = static_cast<std::size_t>(back);
    }
    // The parts found so far were held in `pieces` and are dropped here, so `out` gets the unknown
    // token alone, never half a word.
    if (!found) return emit_unknown(out);
    pieces.push_back({*found, candidate});
    start = end;
  }
  for (Token& token : pieces) out.push_back(std::move(token));
  return {};
}

Result<std::unique_ptr<WordLevelModel>> WordLevelModel::from_json(const json::Value& value) {
  auto vocab = read_vocab(value);
  if (!vocab) return fail(std::move(vocab).error());
  auto unk = string_or(value, "unk_token", "<unk>");
  if (!unk) return fail(std::move(unk).error());
  return std::unique_ptr<WordLevelModel>(new WordLevelModel(std::move(*vocab), std::move(*unk)));
}

Result<void> WordLevelModel::tokenize(std::string_view piece, std::vector<Token>& out) const {
  if (const auto id = vocab_.id_of(piece)) {
    out.push_back({*id, std::string(piece)});
    return {};
  }
  const auto unk = vocab_.id_of(unk_token_);
  if (!unk) return fail(missing_unknown("WordLevel", unk_token_));
  out.push_back({*unk, unk_token_});
  return {};
}

}  // namespace corvane::llm::tokenizer
