#pragma once
// Post-processors of a `tokenizer.json`: they wrap one encoded sequence in the model's special
// tokens (a template, BERT's [CLS]/[SEP], RoBERTa's <s>/</s>) when the caller asks for them.
// Immutable once read; safe to share between threads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::llm::tokenizer {

// One sequence on its way out: parallel lists of ids, token texts and type ids.
struct TokenSequence {
  std::vector<std::uint32_t> ids;
  std::vector<std::string> tokens;
  std::vector<std::uint32_t> type_ids;

  void push(std::uint32_t id, std::string token, std::uint32_t type_id) {
    ids.push_back(id);
    tokens.push_back(std::move(token));
    type_ids.push_back(type_id);
  }
};

class PostProcessor {
 public:
  virtual ~PostProcessor() = default;
  // How many tokens `process` adds to a single sequence (what truncation leaves room for).
  virtual std::size_t added_tokens() const = 0;
  virtual void process(TokenSequence& sequence) const = 0;
};

Result<std::unique_ptr<PostProcessor>> read_post_processor(const json::Value& value, int depth = 0);

}  // namespace corvane::llm::tokenizer
