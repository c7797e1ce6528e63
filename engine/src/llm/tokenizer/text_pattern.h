#pragma once
// The pattern of Split pre-tokenizers and Replace normalizers and decoders: a literal string
// ({"String": "…"}) or an Oniguruma regular expression ({"Regex": "…"}).
// Immutable once read; safe to share between threads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_fwd.h"
#include "llm/tokenizer/onig_regex.h"

namespace corvane::llm::tokenizer {

class TextPattern {
 public:
  static Result<TextPattern> from_json(const json::Value& value);
  static TextPattern literal(std::string text);

  // Every non-overlapping match, left to right. An empty literal matches nowhere.
  Result<std::vector<RegexMatch>> find_all(std::string_view text) const;
  Result<std::string> replace_all(std::string_view text, std::string_view content) const;

 private:
  std::string literal_;
  std::optional<OnigRegex> regex_;
};

}  // namespace corvane::llm::tokenizer
