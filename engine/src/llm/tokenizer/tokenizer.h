#pragma once
// The platform tokenizer: reads a `tokenizer.json` file (BPE, WordPiece or WordLevel models with
// their normalizers, pre-tokenizers, post-processors and decoders), encodes text to ids and
// decodes ids to text. What the file asks for and this reader does not build is an error
// naming the component and its type, never an approximation.
// A Tokenizer is immutable after reading, cheap to copy (copies share one pipeline) and safe
// to use from many threads at once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "llm/tokenizer/added_vocabulary.h"

namespace corvane::llm::tokenizer {

// The result of encoding one text: parallel lists of ids, token texts, type ids and the
// attention mask (all ones: one text is never padded).
struct Encoding {
  std::vector<std::uint32_t> ids;
  std::vector<std::string> tokens;
  std::vector<std::uint32_t> type_ids;
  std::vector<std::uint32_t> attention_mask;
};

class Tokenizer {
 public:
  // Reading fails with a Serialization error for malformed JSON or a malformed component, and
  // a Validation error for a component this reader does not support ("unsupported normalizer
  // type `X`"); reading the file fails with an Io error naming it.
  static Result<Tokenizer> from_json_text(std::string_view text);
  static Result<Tokenizer> from_json_file(const std::filesystem::path& path);

  // Encodes `text` (invalid UTF-8 is repaired first): added tokens, then normalizer,
  // pre-tokenizer and model; with `add_special_tokens`, the post-processor's special tokens.
  // Special tokens written in the text are recognised either way. With `max_length` (or the
  // file's own truncation), the text's tokens are cut so that the result, special tokens
  // included, holds at most that many.
  Result<Encoding> encode(std::string_view text, bool add_special_tokens,
                          std::optional<std::size_t> max_length = std::nullopt) const;
  // Decodes ids through the decoder chain; ids outside the vocabulary are passed over. The
  // result is always valid UTF-8.
  Result<std::string> decode(std::span<const std::uint32_t> ids, bool skip_special_tokens) const;

  std::optional<std::uint32_t> token_to_id(std::string_view token) const;
  std::optional<std::string> id_to_token(std::uint32_t id) const;
  // The added tokens in file order, and those of them marked special.
  const std::vector<AddedToken>& added_tokens() const;
  std::vector<AddedToken> special_tokens() const;

 private:
  struct Pipeline;
  explicit Tokenizer(std::shared_ptr<const Pipeline> pipeline) : pipeline_(std::move(pipeline)) {}
  std::shared_ptr<const Pipeline> pipeline_;
};

}  // namespace corvane::llm::tokenizer
