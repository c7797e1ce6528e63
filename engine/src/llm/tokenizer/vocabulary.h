#pragma once
// A model's vocabulary: token text to id and back. Immutable once read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::llm::tokenizer {

class Vocabulary {
 public:
  // Reads a map of token to id; an id that is not a number up to `kMaxId` is refused.
  static Result<Vocabulary> from_json(const json::Value& vocab);

  std::optional<std::uint32_t> id_of(std::string_view token) const;
  std::optional<std::string_view> token_of(std::uint32_t id) const;
  std::uint32_t size() const { return static_cast<std::uint32_t>(tokens_.size()); }

  // Ids are dense in real files; a sparse id this far out would only waste memory.
  static constexpr std::uint32_t kMaxId = 1u << 24;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
  std::vector<std::optional<std::string>> tokens_;  // indexed by id
};

}  // namespace corvane::llm::tokenizer
