/*
 * Reads the added tokens of a tokenizer and cuts text at them. `from_json` keeps the tokens in
 * `tokens_`, maps each id to a position there and files the patterns through `index` in one of two
 * passes, chosen by the `normalized` flag. `split` scans the text once for the pass asked for,
 * trying the candidates that start with the byte at hand. Its segments, put together in order,
 * give the input text again.
 */
#include "llm/tokenizer/added_vocabulary.h"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "core/json.h"
#include "core/unicode_text.h"
#include "llm/tokenizer/component_json.h"
#include "llm/tokenizer/normalizer.h"

namespace corvane::llm::tokenizer {

namespace {

bool is_word_char(char32_t c) { return c == '_' || is_alphanumeric(c); }

std::optional<char32_t> last_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto at = static_cast<int32_t>(text.size());
  UChar32 c;
  U8_PREV(text.data(), 0, at, c);
  // ICU reports ill-formed UTF-8 as a negative value; it becomes none here, which `split` treats
  // like the edge of the text.
  return c < 0 ? std::nullopt : std::optional<char32_t>(static_cast<char32_t>(c));
}

std::optional<char32_t> first_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int32_t at = 0;
  UChar32 c;
  U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
  return c < 0 ? std::nullopt : std::optional<char32_t>(static_cast<char32_t>(c));
}

Result<AddedToken> read_added_token(const json::Value& value) {
  AddedToken token;
  auto id = json::u64_field(value, "id");
  auto content = json::string_field(value, "content");
  if (!id) return fail(EngineError::serialization(fmt::format("added_tokens: {}", id.error().message())));
  if (!content) return fail(EngineError::serialization(fmt::format("added_tokens: {}", content.error().message())));
  if (*id > 0xFFFFFFFFull) return fail(EngineError::serialization(fmt::format("added_tokens: id {} is too large", *id)));
  token.id = static_cast<std::uint32_t>(*id);
  token.content = std::move(*content);
  const std::pair<std::string_view, bool*> flags[] = {
      {"single_word", &token.single_word}, {"lstrip", &token.lstrip},   {"rstrip", &token.rstrip},
      {"normalized", &token.normalized},   {"special", &token.special},
  };
  // Special tokens are matched as written unless the file says otherwise.
  auto special = bool_or(value, "special", false);
  if (!special) return fail(EngineError::serialization(fmt::format("added token \"{}\": {}", token.content, special.error().message())));
  token.normalized = !*special;
  // Each flag's current value is passed as its default, so a missing "normalized" keeps the value
  // just derived from "special": a special token without the key gets false, one that sets it to
  // true gets true.
  for (const auto& [name, flag] : flags) {
    auto read = bool_or(value, name, *flag);
    if (!read) return fail(EngineError::serialization(fmt::format("added token \"{}\": {}", token.content, read.error().message())));
    *flag = *read;
  }
  return token;
}

}  // namespace

Result<AddedVocabulary> AddedVocabulary::from_json(const json::Value* added_tokens, const Normalizer* normalizer) {
  AddedVocabulary vocabulary;
  if (added_tokens == nullptr || added_tokens->is_null()) return vocabulary;
  if (!added_tokens->is_array()) return fail(json::field_invalid_type(*added_tokens, "a sequence", "added_tokens"));
  for (const json::Value& value : *added_tokens) {
    auto token = read_added_token(value);
    if (!token) return fail(std::move(token).error());
    std::string pattern = token->content;
    if (token->normalized && normalizer != nullptr) {
      auto normalized = normalizer->normalize(pattern);
      if (!normalized) return fail(std::move(normalized).error());
    }
    // Taken before the push, the size is the position the new token will have. When an id is
    // listed twice the later entry wins here, though both stay in `tokens_` and can both match.
    vocabulary.by_id_[token->id] = vocabulary.tokens_.size();
    vocabulary.tokens_.push_back(std::move(*token));
    // The flag is read from the stored token because `token` has been moved from.
    vocabulary.index(vocabulary.tokens_.size() - 1, std::move(pattern), vocabulary.tokens_.back().normalized);
  }
  return vocabulary;
}

void AddedVocabulary::index(std::size_t token_index, std::string pattern, bool normalized) {
  // An empty pattern has no first byte to file it under and would match everywhere. Its token can
  // still be found by id.
  if (pattern.empty()) return;
  Pass& pass = normalized ? normalized_ : raw_;
  auto& bucket = pass.by_first_byte[static_cast<unsigned char>(pattern.front())];
  bucket.push_back({std::move(pattern), token_index});
  // Longest first lets `split` stop at the first hit: with "ab" and "abc" filed, the text "abcd"
  // matches "abc". The sort is stable, so of two identical patterns the one listed first wins.
  std::stable_sort(bucket.begin(), bucket.end(),
                   [](const Candidate& a, const Candidate& b) { return a.pattern.size() > b.pattern.size(); });
  pass.empty = false;
}

// The pointer leads into `tokens_`, so it must not be used after the vocabulary is gone.
const AddedToken* AddedVocabulary::find_by_id(std::uint32_t id) const {
  const auto found = by_id_.find(id);
  return found == by_id_.end() ? nullptr : &tokens_[found->second];
}

const AddedToken* AddedVocabulary::find_by_content(std::string_view content) const {
  for (const AddedToken& token : tokens_) {
    if (token.content == content) return &token;
  }
  return nullptr;
}

bool AddedVocabulary::is_special(std::uint32_t id) const {
  const AddedToken* token = find_by_id(id);
  return token != nullptr && token->special;
}

std::vector<TextSegment> AddedVocabulary::split(std::string_view text, bool normalized) const {
  const Pass& pass = normalized ? normalized_ : raw_;
  std::vector<TextSegment> segments;
  if (pass.empty) {
    if (!text.empty()) segments.push_back({std::string(text), std::nullopt});
    return segments;
  }
  std::size_t copied = 0;  // text before this offset is already in `segments`
  std::size_t at = 0;
  while (at < text.size()) {
    const Candidate* match = nullptr;
    for (const Candidate& candidate : pass.by_first_byte[static_cast<unsigned char>(text[at])]) {
      if (text.compare(at, candidate.pattern.size(), candidate.pattern) == 0) {
        match = &candidate;
        break;
      }
    }
    if (match == nullptr) {
      // One byte on may be inside a character, but a pattern in valid UTF-8 cannot begin at a
      // continuation byte.
      ++at;
      continue;
    }
    const AddedToken& token = tokens_[match->token_index];
    std::size_t start = at;
    std::size_t stop = at + match->pattern.size();
    // Moved on before the word check, so that a rejected match is stepped over. `copied` stays
    // put, which leaves the rejected text in the next plain segment.
    at = stop;
    if (token.single_word) {
      const auto before = last_char(text.substr(0, start));
      // Both neighbours must be non-word characters or missing: "cat" is refused in "concat" and
      // accepted in "a cat.".
      const auto after = first_char(text.substr(stop));
      if ((before && is_word_char(*before)) || (after && is_word_char(*after))) continue;
    }
    if (token.lstrip) {
      // The white space before the token, not reaching back into an earlier match.
      const std::string_view left = text.substr(copied, start - copied);
      // For "a  <m>" with the token at offset 3, the trimmed left part is 1 byte long, so the
      // segment starts at 1 and takes both spaces.
      start = copied + trim_end_unicode(left).size();
    }
    if (token.rstrip) stop += text.substr(stop).size() - trim_start_unicode(text.substr(stop)).size();
    if (start > copied) segments.push_back({std::string(text.substr(copied, start - copied)), std::nullopt});
    segments.push_back({std::string(text.substr(start, stop - start)), token.id});
    copied = stop;
    at = stop;
  }
  if (copied < text.size()) segments.push_back({std::string(text.substr(copied)), std::nullopt});
  return segments;
}

}  // namespace corvane::llm::tokenizer
