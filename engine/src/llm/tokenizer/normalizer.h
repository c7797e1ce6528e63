#pragma once
// Normalizers of a `tokenizer.json`: the text rewrites that run before pre-tokenisation
// (Unicode forms, case, accents, stripping, replacing, prepending, BERT's cleaning, and
// sequences of these). Immutable once read; safe to share between threads.

#include <memory>
#include <string>

#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::llm::tokenizer {

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  // Rewrites `text` (valid UTF-8) in place; fails only when a pattern exceeds its search limit.
  virtual Result<void> normalize(std::string& text) const = 0;
};

// Reads the "normalizer" value; an unknown type is an error naming it.
Result<std::unique_ptr<Normalizer>> read_normalizer(const json::Value& value, int depth = 0);

}  // namespace corvane::llm::tokenizer
