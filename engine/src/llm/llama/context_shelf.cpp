/*
 * Hands out llama.cpp contexts from a mutex-guarded map keyed by model file, so a context is owned
 * either by the map or by the caller that took it. Expensive work, creating and freeing contexts,
 * happens outside the mutex, which covers only the map and the counter.
 */
#include "llm/llama/context_shelf.h"

#include <optional>

#include "llm/llama/llama_settings.h"

namespace corvane::llm::llama {

Result<LlamaContext> ContextShelf::take(const std::filesystem::path& file, const SharedModel& model,
                                        std::uint32_t n_ctx, std::function<bool()> should_abort) {
  std::optional<LlamaContext> waiting;
  {
    std::lock_guard lock(mutex_);
    if (auto it = idle_.find(file); it != idle_.end()) {
      // The move leaves an emptied context in the map, so the entry is erased under the same lock.
      waiting.emplace(std::move(it->second));
      idle_.erase(it);
    }
  }
  // A context made for another model (the file was loaded anew) or other sizes is freed here,
  // off the lock.
  if (waiting && &waiting->model() == model.get() && waiting->n_ctx() == n_ctx &&
      waiting->n_batch() == llama_ubatch()) {
    // Thread counts were not compared above because this call sets them again.
    waiting->prepare_for_next(std::move(should_abort));
    return std::move(*waiting);
  }
  waiting.reset();
  auto created = LlamaContext::create(model, n_ctx, std::move(should_abort));
  if (created) {
    std::lock_guard lock(mutex_);
    ++created_;
  }
  return created;
}

void ContextShelf::put_back(const std::filesystem::path& file, LlamaContext context) {
  context.set_should_abort({});
  std::lock_guard lock(mutex_);
  idle_.try_emplace(file, std::move(context));
}

void ContextShelf::drop(const std::filesystem::path& file) {
  // Declared outside the locked block so that the context is freed after the mutex is released.
  std::optional<LlamaContext> dropped;
  {
    std::lock_guard lock(mutex_);
    auto it = idle_.find(file);
    if (it == idle_.end()) return;
    dropped.emplace(std::move(it->second));
    idle_.erase(it);
  }
}

std::size_t ContextShelf::waiting() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::uint64_t ContextShelf::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

}  // namespace corvane::llm::llama
