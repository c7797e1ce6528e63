#pragma once
// The loaded-model table of a local llama.cpp engine: each GGUF file is loaded at most once
// at a time and shared by every generation that asks for it; the table keeps at most
// `CORVANE_MAX_LOADED_MODELS` entries, evicting the least recently requested one, and a
// memory guard evicts further entries (and refuses the model) when the host cannot hold it.
//
// An evicted model stays in memory while a generation or KV session still holds it and is
// freed with its last reference; its idle context on the table's context shelf goes with the
// eviction. Paths are compared component by component, exactly as given.
//
// Thread safety: `load_llama_model` may run on any number of threads at once. Locks are
// taken `loading_mutex_` before `models_mutex_`, never the reverse; neither is held while a
// file loads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/error.h"
#include "llm/llama/context_shelf.h"
#include "llm/llama/llama_backend.h"

namespace corvane::llm::llama {

class LoadedModelTable {
 public:
  // Turns a checked GGUF path into a model; tests replace it to count or fail loads.
  using FileLoader = std::function<Result<SharedModel>(const std::filesystem::path&)>;

  LoadedModelTable();
  explicit LoadedModelTable(FileLoader loader) : loader_(std::move(loader)) {}
  LoadedModelTable(const LoadedModelTable&) = delete;
  LoadedModelTable& operator=(const LoadedModelTable&) = delete;

  // The model of `path`, from the table or loaded now. Ai errors: the memory refusal, the
  // "missing or not a valid GGUF" text, or "load {path}: {cause}". A failed load leaves
  // nothing behind; requests that waited for it then load for themselves.
  Result<SharedModel> load_llama_model(const std::filesystem::path& path, std::uint32_t n_ctx);

  // Whether `path` has an entry now, and the use stamp it carries (tests and diagnostics).
  bool contains(const std::filesystem::path& path) const;
  std::uint64_t stamp_of(const std::filesystem::path& path) const;
  std::size_t size() const;

  // The contexts kept between one-shot generations on the table's models.
  const std::shared_ptr<ContextShelf>& contexts() const { return contexts_; }

 private:
  struct Entry {
    SharedModel model;
    std::uint64_t stamp = 0;
  };

  // Under models_mutex_: the entry of `path` stamped and shared, or null.
  SharedModel take_entry_locked(const std::filesystem::path& path, std::uint64_t stamp);
  // Under models_mutex_: removes the least recently stamped entry; false when empty.
  bool evict_oldest_locked(std::uint64_t* freed_bytes);
  // The memory guard: evicts to make room, then refuses when the model still cannot fit.
  Result<void> guard_memory(const std::filesystem::path& path, std::uint32_t n_ctx);
  Result<SharedModel> load_now(const std::filesystem::path& path, std::uint32_t n_ctx, std::uint64_t stamp);

  // Set at construction, then read-only.
  FileLoader loader_;
  const std::shared_ptr<ContextShelf> contexts_ = std::make_shared<ContextShelf>();

  std::atomic<std::uint64_t> tick_{0};

  mutable std::mutex models_mutex_;
  std::map<std::filesystem::path, Entry> models_;  // guarded by models_mutex_

  std::mutex loading_mutex_;
  std::condition_variable loading_done_;
  std::set<std::filesystem::path> loading_;  // guarded by loading_mutex_
};

}  // namespace corvane::llm::llama
