#pragma once
// Decoders of a `tokenizer.json`: the chain that turns token texts back into text (byte-level,
// WordPiece, Metaspace, byte fallback, fuse, strip, replace, BPE suffixes, and sequences).
// Immutable once read; safe to share between threads.

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::llm::tokenizer {

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Rewrites the token texts; the decoded text is their concatenation afterwards.
  virtual Result<void> decode_chain(std::vector<std::string>& tokens) const = 0;
};

Result<std::unique_ptr<Decoder>> read_decoder(const json::Value& value, int depth = 0);

}  // namespace corvane::llm::tokenizer
