#pragma once
// Byte-pair encoding: a piece starts as its characters (or, with byte fallback, the byte tokens
// of characters outside the vocabulary) and the lowest-ranked adjacent pair is merged until no
// ranked pair is left. Byte-level (GPT-2 style) and SentencePiece-style files both use it.
// Safe to share between threads: the word cache has its own lock.

#include <array>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "llm/tokenizer/model.h"
#include "llm/tokenizer/vocabulary.h"

namespace corvane::llm::tokenizer {

class BpeModel final : public Model {
 public:
  static Result<std::unique_ptr<BpeModel>> from_json(const json::Value& value);

  Result<void> tokenize(std::string_view piece, std::vector<Token>& out) const override;
  std::optional<std::uint32_t> token_to_id(std::string_view token) const override { return vocab_.id_of(token); }
  std::optional<std::string_view> id_to_token(std::uint32_t id) const override { return vocab_.token_of(id); }
  std::uint32_t vocab_size() const override { return vocab_.size(); }

 private:
  struct Merge {
    std::uint32_t rank = 0;
    std::uint32_t new_id = 0;
  };
  struct Settings {
    std::optional<std::string> unk_token;
    std::string continuing_subword_prefix;
    std::string end_of_word_suffix;
    bool fuse_unk = false;
    bool byte_fallback = false;
    bool ignore_merges = false;
  };
  BpeModel(Vocabulary vocab, std::unordered_map<std::uint64_t, Merge> merges, Settings settings);

  // The initial symbols of a piece, before any merge.
  Result<std::vector<std::uint32_t>> initial_symbols(std::string_view piece) const;
  std::vector<std::uint32_t> merge_all(std::vector<std::uint32_t> symbols) const;
  const Merge* find_merge(std::uint32_t left, std::uint32_t right) const;

  // Set at construction, then read-only.
  Vocabulary vocab_;
  std::unordered_map<std::uint64_t, Merge> merges_;  // key: left id << 32 | right id
  Settings settings_;
  std::optional<std::uint32_t> unk_id_;
  std::array<std::optional<std::uint32_t>, 256> byte_ids_{};  // "<0xAB>" tokens, when present

  // Pieces already tokenized, so repeated words cost one lookup. Guarded by `cache_mutex_`.
  mutable std::shared_mutex cache_mutex_;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  mutable std::unordered_map<std::string, std::vector<std::uint32_t>, Hash, std::equal_to<>> cache_;
};

}  // namespace corvane::llm::tokenizer
