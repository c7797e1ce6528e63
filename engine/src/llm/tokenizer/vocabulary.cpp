/*
 * Builds two lookups from one JSON map, a hash map from token to id and a list from id to token,
 * and answers queries from them. Both own their strings; the views `token_of` returns point into
 * the list and last only while the vocabulary does.
 */
#include "llm/tokenizer/vocabulary.h"

#include <fmt/format.h>

#include "core/json.h"

namespace corvane::llm::tokenizer {

Result<Vocabulary> Vocabulary::from_json(const json::Value& vocab) {
  if (!vocab.is_object()) return fail(json::field_invalid_type(vocab, "a map", "vocab"));
  Vocabulary out;
  out.ids_.reserve(vocab.size());
  for (const auto& [token, id_value] : vocab.items()) {
    if (!id_value.is_number_unsigned() || id_value.get<std::uint64_t>() > kMaxId) {
      return fail(EngineError::serialization(
          fmt::format("vocab: token \"{}\" has an invalid id {}", token, json::describe(id_value))));
    }
    const auto id = static_cast<std::uint32_t>(id_value.get<std::uint64_t>());
    // The list reaches to the highest id, gaps included: ids 0 and 5 give six slots, four of them
    // empty, and `size()` reports 6. The check against `kMaxId` bounds this growth.
    if (id >= out.tokens_.size()) out.tokens_.resize(static_cast<std::size_t>(id) + 1);
    // A few published files give one id to two spellings: both encode to it, and it decodes
    // to the first in byte order.
    if (!out.tokens_[id].has_value()) out.tokens_[id] = token;
    out.ids_.emplace(token, id);
  }
  return out;
}

std::optional<std::uint32_t> Vocabulary::id_of(std::string_view token) const {
  const auto found = ids_.find(token);
  if (found == ids_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string_view> Vocabulary::token_of(std::uint32_t id) const {
  if (id >= tokens_.size() || !tokens_[id].has_value()) return std::nullopt;
  return std::string_view(*tokens_[id]);
}

}  // namespace corvane::llm::tokenizer
