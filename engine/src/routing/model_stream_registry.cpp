/*
 * Hands cancel signals from the caller that starts a model stream to the code that runs it, one
 * entry per invocation id, with the map read and changed under one mutex.
 */
#include "routing/model_stream_registry.h"

namespace corvane::routing {

void ModelStreamRegistry::register_stream(std::string invocation_id, llm::CancelSignal signal) {
  // Declared before the lock, so the signal it takes over is destroyed after the mutex is
  // released.
  llm::CancelSignal replaced;
  std::lock_guard lock(mutex_);
  auto [entry, inserted] = streams_.try_emplace(std::move(invocation_id), signal);
  if (!inserted) {
    replaced = std::move(entry->second);
    entry->second = std::move(signal);
  }
}

std::optional<llm::CancelSignal> ModelStreamRegistry::take(std::string_view invocation_id) {
  std::lock_guard lock(mutex_);
  auto found = streams_.find(invocation_id);
  if (found == streams_.end()) return std::nullopt;
  llm::CancelSignal signal = std::move(found->second);
  streams_.erase(found);
  return signal;
}

void ModelStreamRegistry::forget(std::string_view invocation_id) { (void)take(invocation_id); }

std::size_t ModelStreamRegistry::size() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

}  // namespace corvane::routing
