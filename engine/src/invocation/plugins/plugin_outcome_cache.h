#pragma once
// `PluginOutcomeCache`: outcomes of pure external plugins, kept for a short time so that the
// same question is not posted again. An entry lives 10 seconds; at 512 entries the next store
// empties the map first. The key covers everything the outcome can depend on and act upon:
// the plugin, the attach point, the mode, the callee (class, id, operation), a digest of the
// intent, a digest of the result and the thread, so an outcome (above all a replacement
// result) is never replayed onto another result, point, target or thread.
//
// Memory only, never written to disk. The map is guarded by its own mutex, held only inside
// one lookup or store, never across a plugin call. Safe from any thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "invocation/plugins/plugin_def.h"
#include "invocation/plugins/plugin_event.h"
#include "invocation/plugins/plugin_outcome.h"

namespace corvane::invocation::plugins {

inline constexpr std::chrono::seconds kPluginOutcomeCacheLife{10};
inline constexpr std::size_t kPluginOutcomeCacheBound = 512;

// The cache key of `def` answering `event`.
std::string plugin_outcome_cache_key(const PluginDef& def, const PluginEvent& event);

class PluginOutcomeCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `now` defaults to the monotonic clock.
  explicit PluginOutcomeCache(Clock now = {});

  // A copy of the outcome stored under `key` less than 10 s ago; none otherwise (an expired
  // entry stays until the map is emptied).
  std::optional<PluginOutcome> lookup(const std::string& key) const;
  // Inserts or replaces the entry, stamped now; empties the map first when it holds 512.
  void store(const std::string& key, const PluginOutcome& outcome);
  std::size_t size() const;

 private:
  const Clock now_;
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, PluginOutcome>> entries_;  // guarded by mutex_
};

// The process-wide cache, built on first use.
PluginOutcomeCache& plugin_outcome_cache();

}  // namespace corvane::invocation::plugins
