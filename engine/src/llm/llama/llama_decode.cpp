/*
 * Wraps a llama.cpp context and the calls that feed it. A prompt is tokenised, decoded in chunks
 * by `decode_prompt_tokens`, and then continued a token at a time with `decode_one_token`. Callers
 * supply the positions and must keep them in step with the KV memory. The context owns its abort
 * check on the heap, because the library holds a raw pointer to it for as long as the context
 * lives.
 */
#include "llm/llama/llama_decode.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <llama.h>

#include "llm/llama/llama_settings.h"
#include "llm/llama/llama_library.h"

namespace corvane::llm::llama {
namespace {

// Returning true makes the library abandon the decode. A null pointer and an empty function both
// mean carry on.
bool ask_abort(void* data) {
  auto* check = static_cast<std::function<bool()>*>(data);
  return check && *check && (*check)();
}

// A batch of `capacity` tokens in one sequence, freed with its owner.
class Batch {
 public:
  // At least one slot is allocated even for a capacity of zero, and `add` applies the same
  // minimum. The 0 asks for token ids instead of embeddings, the 1 for one sequence id per token.
  explicit Batch(std::int32_t capacity) : batch_(llama_library().llama_batch_init(std::max(capacity, 1), 0, 1)), capacity_(capacity) {}
  ~Batch() { llama_library().llama_batch_free(batch_); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void clear() { batch_.n_tokens = 0; }
  Result<void> add(std::int32_t token, std::int32_t position, bool logits) {
    // The library's arrays have a fixed length, so this test is what prevents a write past their
    // end.
    if (batch_.n_tokens >= std::max(capacity_, 1)) return fail(EngineError::ai("batch: the batch is full"));
    const std::int32_t i = batch_.n_tokens++;
    batch_.token[i] = token;
    batch_.pos[i] = position;
    batch_.n_seq_id[i] = 1;
    batch_.seq_id[i][0] = 0;
    batch_.logits[i] = logits;
    return {};
  }
  const llama_batch& get() const { return batch_; }

 private:
  llama_batch batch_;
  std::int32_t capacity_;
};

Result<void> decode_batch(LlamaContext& context, const Batch& batch) {
  const std::int32_t code = llama_library().llama_decode(context.get(), batch.get());
  if (code != 0) return fail(EngineError::ai("decode: " + decode_error_text(code)));
  return {};
}

}  // namespace

Result<LlamaContext> LlamaContext::create(SharedModel model, std::uint32_t n_ctx, std::function<bool()> should_abort) {
  if (auto ready = init_llama_backend(); !ready) return fail(ready.error());
  llama_context_params params = llama_library().llama_context_default_params();
  // Read once, so that both batch sizes and the value kept in `n_batch_` agree; the shelf later
  // compares that value with the current setting.
  const std::uint32_t batch = llama_ubatch();
  params.n_ctx = n_ctx;
  params.n_batch = batch;
  params.n_ubatch = batch;
  params.n_threads = llama_threads();
  params.n_threads_batch = llama_threads();
  std::unique_ptr<std::function<bool()>> abort;
  if (should_abort) {
    abort = std::make_unique<std::function<bool()>>(std::move(should_abort));
    params.abort_callback = ask_abort;
    params.abort_callback_data = abort.get();
  }
  // A null model takes the same error path as a refusal by the library.
  llama_context* context = model && model->get() ? llama_library().llama_init_from_model(model->get(), params) : nullptr;
  if (!context) return fail(EngineError::ai("context: null reference from llama.cpp"));
  return LlamaContext(std::move(model), context, n_ctx, batch, std::move(abort));
}

LlamaContext::LlamaContext(SharedModel model, llama_context* context, std::uint32_t n_ctx, std::uint32_t n_batch,
                           std::unique_ptr<std::function<bool()>> abort)
    : model_(std::move(model)), context_(context), n_ctx_(n_ctx), n_batch_(n_batch), abort_(std::move(abort)) {}

LlamaContext::LlamaContext(LlamaContext&& other) noexcept
    : model_(std::move(other.model_)),
      context_(std::exchange(other.context_, nullptr)),
      n_ctx_(other.n_ctx_),
      n_batch_(other.n_batch_),
      abort_(std::move(other.abort_)) {}

LlamaContext& LlamaContext::operator=(LlamaContext&& other) noexcept {
  if (this != &other) {
    // The old context goes first, while the model and abort check it points to still exist.
    if (context_) llama_library().llama_free(context_);
    model_ = std::move(other.model_);
    context_ = std::exchange(other.context_, nullptr);
    n_ctx_ = other.n_ctx_;
    n_batch_ = other.n_batch_;
    abort_ = std::move(other.abort_);
  }
  return *this;
}

LlamaContext::~LlamaContext() {
  // Runs before the members are destroyed, so the model outlives its context.
  if (context_) llama_library().llama_free(context_);
}

// The `true` clears the data buffers as well as the cell metadata; `prepare_for_next` passes false
// and skips that cost.
void LlamaContext::clear_memory() { llama_library().llama_memory_clear(llama_library().llama_get_memory(context_), true); }

void LlamaContext::set_should_abort(std::function<bool()> should_abort) {
  // The callback is registered only when the first check arrives. Later checks, empty ones
  // included, replace the function behind the same pointer, so the library need not be told again.
  if (!abort_) {
    if (!should_abort) return;
    abort_ = std::make_unique<std::function<bool()>>();
    llama_library().llama_set_abort_callback(context_, ask_abort, abort_.get());
  }
  *abort_ = std::move(should_abort);
}

void LlamaContext::prepare_for_next(std::function<bool()> should_abort) {
  llama_library().llama_memory_clear(llama_library().llama_get_memory(context_), false);
  llama_library().llama_set_n_threads(context_, llama_threads(), llama_threads());
  set_should_abort(std::move(should_abort));
}

Result<std::vector<std::int32_t>> tokenize_prompt(const LlamaModel& model, std::string_view text) {
  if (text.size() > static_cast<size_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail(EngineError::ai("tokenize: the prompt is too long"));
  }
  const auto length = static_cast<std::int32_t>(text.size());
  // A first guess of one token per byte plus 8 for special tokens: a 20-byte prompt gets 28 slots.
  std::vector<llama_token> tokens(text.size() + 8);
  std::int32_t count = llama_library().llama_tokenize(model.vocab(), text.data(), length, tokens.data(),
                                      static_cast<std::int32_t>(tokens.size()), true, true);
  // A negative count is the required size negated, so -40 means a second try with 40 slots. The
  // minimum value is left out because negating it would overflow.
  if (count < 0 && count != std::numeric_limits<std::int32_t>::min()) {
    tokens.resize(static_cast<size_t>(-count));
    count = llama_library().llama_tokenize(model.vocab(), text.data(), length, tokens.data(), static_cast<std::int32_t>(tokens.size()),
                           true, true);
  }
  if (count < 0) return fail(EngineError::ai(fmt::format("tokenize: llama.cpp returned {}", count)));
  tokens.resize(static_cast<size_t>(count));
  return std::vector<std::int32_t>(tokens.begin(), tokens.end());
}

std::string decode_error_text(std::int32_t code) {
  if (code == 1) return "Decode Error 1: NoKvCacheSlot";
  if (code == -1) return "Decode Error -1: n_tokens == 0";
  return fmt::format("Decode Error {}: unknown", code);
}

Result<std::int32_t> decode_prompt_tokens(LlamaContext& context, const std::vector<std::int32_t>& tokens,
                                          std::int32_t start, std::uint32_t batch_size) {
  if (tokens.empty()) return 0;
  // A batch size of zero would keep the loop below from advancing.
  const size_t chunk = std::max<size_t>(batch_size, 1);
  Batch batch(static_cast<std::int32_t>(std::min(tokens.size(), chunk)));
  size_t last_chunk = 0;
  for (size_t offset = 0; offset < tokens.size(); offset += chunk) {
    batch.clear();
    const size_t end = std::min(tokens.size(), offset + chunk);
    for (size_t i = offset; i < end; ++i) {
      // Positions run on across chunks. With 1200 tokens, a batch size of 512 and a start of 100,
      // the chunks hold 512, 512 and 176 tokens at positions 100 to 1299, and only the last token
      // asks for logits.
      auto added = batch.add(tokens[i], start + static_cast<std::int32_t>(i), i + 1 == tokens.size());
      if (!added) return fail(added.error());
    }
    // An error leaves earlier chunks in the KV memory, so a caller that reuses the context must
    // clear it.
    if (auto decoded = decode_batch(context, batch); !decoded) return fail(decoded.error());
    last_chunk = end - offset;
  }
  // The index counts within the final chunk only: 175 in the example above.
  return static_cast<std::int32_t>(last_chunk) - 1;
}

Result<void> decode_one_token(LlamaContext& context, std::int32_t token, std::int32_t position) {
  // The batch holds a single token, so its logits are at index 0.
  Batch batch(1);
  if (auto added = batch.add(token, position, true); !added) return added;
  return decode_batch(context, batch);
}

}  // namespace corvane::llm::llama
