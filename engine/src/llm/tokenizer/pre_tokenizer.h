#pragma once
// Pre-tokenizers of a `tokenizer.json`: they cut normalized text into the pieces the model
// tokenizes one by one (byte-level, pattern splits, Metaspace, white space, BERT's rules,
// punctuation, digits, and sequences of these). Immutable once read; safe to share.

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::llm::tokenizer {

// One piece of text on its way to the model. `at_text_start` holds for the piece that begins
// the whole input (not merely a run after an added token): Metaspace's "first" scheme asks it.
struct Piece {
  std::string text;
  bool at_text_start = false;
};

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  // Replaces `pieces` with their sub-pieces; empty pieces are dropped.
  virtual Result<void> pre_tokenize(std::vector<Piece>& pieces) const = 0;
};

Result<std::unique_ptr<PreTokenizer>> read_pre_tokenizer(const json::Value& value, int depth = 0);

}  // namespace corvane::llm::tokenizer
