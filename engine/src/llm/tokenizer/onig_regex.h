#pragma once
// The tokenizer's regular expressions: patterns written for Oniguruma (its syntax, its Unicode
// classes) compiled once and searched over UTF-8 text. Oniguruma is seen nowhere else.
// A compiled pattern is immutable and may be searched from many threads at once.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::llm::tokenizer {

// One match: the byte range [start, end) of the searched text.
struct RegexMatch {
  std::size_t start = 0;
  std::size_t end = 0;
};

class OnigRegex {
 public:
  // Compiles `pattern`; a pattern Oniguruma refuses is a Validation error with its reason.
  static Result<OnigRegex> compile(std::string_view pattern);

  // Every non-overlapping match, left to right; an empty match directly after the previous
  // match is passed over, and the search goes on one character later.
  // A pattern that backtracks past the retry limit fails instead of running on.
  Result<std::vector<RegexMatch>> find_all(std::string_view text) const;

 private:
  struct Compiled;
  explicit OnigRegex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace corvane::llm::tokenizer
