#pragma once
// One llama.cpp context and what runs on it: creating it with the engine's settings,
// tokenising a prompt, decoding tokens in batches, and clearing its KV memory. A context
// belongs to one thread at a time (a one-shot generation or a KV session).
//
// A context can be given an abort check, asked between the library's micro-batches, so a
// long prompt stops decoding soon after nobody wants its reply any more.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "llm/llama/llama_backend.h"

struct llama_context;

namespace corvane::llm::llama {

class LlamaContext {
 public:
  // Context size `n_ctx`, batch and micro-batch `llama_ubatch`, both thread counts
  // `llama_threads`. "context: null reference from llama.cpp" when the library refuses.
  // `should_abort` (may be empty) must stay callable for the context's life.
  static Result<LlamaContext> create(SharedModel model, std::uint32_t n_ctx, std::function<bool()> should_abort = {});

  LlamaContext(LlamaContext&& other) noexcept;
  LlamaContext& operator=(LlamaContext&& other) noexcept;
  LlamaContext(const LlamaContext&) = delete;
  LlamaContext& operator=(const LlamaContext&) = delete;
  ~LlamaContext();

  llama_context* get() const { return context_; }
  const LlamaModel& model() const { return *model_; }
  std::uint32_t n_ctx() const { return n_ctx_; }
  // The batch and micro-batch size it was made with.
  std::uint32_t n_batch() const { return n_batch_; }

  // Empties the KV memory.
  void clear_memory();
  // Replaces the abort check (empty: never abort).
  void set_should_abort(std::function<bool()> should_abort);
  // Readies a context that served a generation for the next one: its KV cells are marked free
  // (their stale contents are masked out, never read), its thread counts follow the current
  // settings and `should_abort` becomes its abort check.
  void prepare_for_next(std::function<bool()> should_abort);

 private:
  LlamaContext(SharedModel model, llama_context* context, std::uint32_t n_ctx, std::uint32_t n_batch,
               std::unique_ptr<std::function<bool()>> abort);

  SharedModel model_;
  llama_context* context_ = nullptr;
  std::uint32_t n_ctx_ = 0;
  std::uint32_t n_batch_ = 0;
  std::unique_ptr<std::function<bool()>> abort_;  // the library keeps a pointer to it
};

// The prompt's tokens, special start tokens added and special-token text parsed as special.
// "tokenize: {cause}".
Result<std::vector<std::int32_t>> tokenize_prompt(const LlamaModel& model, std::string_view text);

// "Decode Error 1: NoKvCacheSlot", "Decode Error -1: n_tokens == 0", "Decode Error {n}: unknown".
std::string decode_error_text(std::int32_t code);

// Decodes `tokens` at positions start.. in chunks of `batch_size`, asking logits only for
// the last token. Returns the sampling index (the last token's index in its chunk); 0 for an
// empty list. "batch: {}" or "decode: {}" errors.
Result<std::int32_t> decode_prompt_tokens(LlamaContext& context, const std::vector<std::int32_t>& tokens,
                                          std::int32_t start, std::uint32_t batch_size);

// Decodes one token at `position` with logits requested ("decode: {}" on failure).
Result<void> decode_one_token(LlamaContext& context, std::int32_t token, std::int32_t position);

}  // namespace corvane::llm::llama
