/*
 * Hands out shared models by path and loads a file when the table has no entry for it.
 * load_llama_model looks in models_, waits while another thread loads the same path, looks again,
 * and then calls load_now with the path marked in loading_. load_now runs the memory guard, the
 * GGUF check and the loader before it inserts the entry. Stamps drawn from tick_ order the entries
 * for eviction, which happens in the guard and before an insert into a full table.
 */
#include "llm/llama/model_table.h"

#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "llm/llama/llama_settings.h"
#include "llm/llama/memory_guard.h"
#include "model/store_layout.h"

namespace corvane::llm::llama {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTableU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) { return a > kTableU64Max - b ? kTableU64Max : a + b; }

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

}  // namespace

LoadedModelTable::LoadedModelTable()
    : loader_([](const fs::path& path) { return load_model_file(path, gpu_layers()); }) {}

SharedModel LoadedModelTable::take_entry_locked(const fs::path& path, std::uint64_t stamp) {
  auto it = models_.find(path);
  if (it == models_.end()) return nullptr;
  it->second.stamp = stamp;
  return it->second.model;
}

bool LoadedModelTable::evict_oldest_locked(std::uint64_t* freed_bytes) {
  if (models_.empty()) return false;
  auto oldest = models_.begin();
  for (auto it = models_.begin(); it != models_.end(); ++it) {
    if (it->second.stamp < oldest->second.stamp) oldest = it;
  }
  // Dropped before use_count is read, so a reference that an idle context held would no longer
  // count.
  contexts_->drop(oldest->first);
  // Only a model nobody else holds gives its memory back when it leaves the table.
  if (freed_bytes && oldest->second.model.use_count() == 1) {
    *freed_bytes = saturating_sum(*freed_bytes, size_or_zero(oldest->first));
  }
  models_.erase(oldest);
  return true;
}

Result<void> LoadedModelTable::guard_memory(const fs::path& path, std::uint32_t n_ctx) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(path, error);
  // A file whose size cannot be read is let through here; the GGUF check in load_now runs next and
  // words the error for a missing file.
  if (error || size == 0) return {};
  auto available = mem_available_bytes();
  if (!available) return {};
  const std::uint64_t usable = usable_memory(*available);
  std::uint64_t freed = 0;
  {
    std::lock_guard lock(models_mutex_);
    while (true) {
      std::uint64_t resident = 0;
      for (const auto& [other, entry] : models_) {
        if (other != path) resident = saturating_sum(resident, size_or_zero(other));
      }
      // With 10 GB usable, two resident models of 4 GB and a new one of 5 GB, the sum of 13 GB
      // evicts the oldest entry and 9 GB ends the loop. The empty test ends it when the new file
      // alone is too large.
      if (saturating_sum(resident, size) <= usable || models_.empty()) break;
      evict_oldest_locked(&freed);
    }
  }
  // The available figure was read before the evictions, so the bytes they gave back are added to
  // it.
  if (auto refusal = check_model_memory(size, n_ctx, saturating_sum(*available, freed))) {
    return fail(EngineError::ai(*refusal));
  }
  return {};
}

Result<SharedModel> LoadedModelTable::load_now(const fs::path& path, std::uint32_t n_ctx, std::uint64_t stamp) {
  if (auto guarded = guard_memory(path, n_ctx); !guarded) return fail(guarded.error());
  if (!model::is_gguf_file(path)) {
    return fail(EngineError::ai(fmt::format(
        "{} is missing or not a valid GGUF — run 'corvane pull <role>' to re-download", path.string())));
  }
  auto model = loader_(path);
  if (!model) return fail(model.error());
  std::lock_guard lock(models_mutex_);
  // Replacing the path's own entry does not grow the table, so nothing is evicted for it.
  if (models_.size() >= max_loaded_models() && !models_.contains(path)) evict_oldest_locked(nullptr);
  contexts_->drop(path);
  models_[path] = Entry{*model, stamp};
  return *model;
}

Result<SharedModel> LoadedModelTable::load_llama_model(const fs::path& path, std::uint32_t n_ctx) {
  // Drawn when the request arrives, so a slow load is ranked by when it was asked for, not by when
  // it finished.
  const std::uint64_t stamp = tick_.fetch_add(1);
  {
    std::lock_guard lock(models_mutex_);
    if (auto model = take_entry_locked(path, stamp)) return model;
  }
  {
    std::unique_lock loading(loading_mutex_);
    loading_done_.wait(loading, [&] { return !loading_.contains(path); });
    {
      std::lock_guard lock(models_mutex_);
      // The second look is needed after the wait: a load that succeeded put its entry in the table
      // before its path left loading_. If that load failed, this thread marks the path and tries
      // itself.
      if (auto model = take_entry_locked(path, stamp)) return model;
    }
    loading_.insert(path);
  }
  Result<SharedModel> result = fail(EngineError::internal("model load did not run"));
  try {
    result = load_now(path, n_ctx, stamp);
  } catch (const std::exception& error) {
    // Turned into an error so that the erase below still runs; a path left in loading_ would block
    // later requests for it.
    result = fail(EngineError::ai(fmt::format("load {}: {}", path.string(), error.what())));
  }
  {
    std::lock_guard loading(loading_mutex_);
    loading_.erase(path);
  }
  // Waiters for different paths share this condition variable, so all are woken and each tests its
  // own path.
  loading_done_.notify_all();
  return result;
}

bool LoadedModelTable::contains(const fs::path& path) const {
  std::lock_guard lock(models_mutex_);
  return models_.contains(path);
}

std::uint64_t LoadedModelTable::stamp_of(const fs::path& path) const {
  std::lock_guard lock(models_mutex_);
  auto it = models_.find(path);
  return it == models_.end() ? 0 : it->second.stamp;
}

std::size_t LoadedModelTable::size() const {
  std::lock_guard lock(models_mutex_);
  return models_.size();
}

}  // namespace corvane::llm::llama
