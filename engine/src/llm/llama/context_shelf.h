#pragma once
// Contexts kept between one-shot generations: creating a llama.cpp context (its KV buffers and
// compute graphs) took as long as decoding a few dozen prompt tokens, on every request. A
// generation takes the idle context of its model file, when there is one made for the same
// model and sizes, and puts it back when it ends; at most one context per file waits, the
// others are freed. The model table drops a file's idle context when it evicts the model, so
// an evicted model is not kept in memory by a context nobody uses.
//
// Shared by the engine and its generation threads (behind a shared_ptr, since a stream may
// outlive its client); every member is safe from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "core/error.h"
#include "llm/llama/llama_decode.h"

namespace corvane::llm::llama {

class ContextShelf {
 public:
  // A context on `model` (loaded from `file`) with `n_ctx` cells, the batch size and thread
  // counts of the current settings and `should_abort` as its abort check: the waiting one, its
  // KV memory emptied, or a new one (`LlamaContext::create`'s errors).
  Result<LlamaContext> take(const std::filesystem::path& file, const SharedModel& model, std::uint32_t n_ctx,
                            std::function<bool()> should_abort);
  // Keeps `context` as the file's waiting one unless one already waits; its abort check is
  // dropped first.
  void put_back(const std::filesystem::path& file, LlamaContext context);
  // Frees the file's waiting context, if any.
  void drop(const std::filesystem::path& file);

  std::size_t waiting() const;
  // Contexts created by `take` so far (diagnostics and tests).
  std::uint64_t created() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, LlamaContext> idle_;  // guarded by mutex_
  std::uint64_t created_ = 0;                             // guarded by mutex_
};

}  // namespace corvane::llm::llama
