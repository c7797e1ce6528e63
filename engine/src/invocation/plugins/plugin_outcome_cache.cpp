/*
 * Keeps recent plugin outcomes in memory under a key built from the plugin and the event it
 * answered. Age is judged on lookup, while removal happens only in store, when the whole map is
 * emptied at its bound. The process-wide instance is shared between threads, so the map is touched
 * only under the mutex.
 */
#include "invocation/plugins/plugin_outcome_cache.h"

#include "invocation/plugins/plugin_envelope.h"
#include "invocation/records.h"

namespace corvane::invocation::plugins {

std::string plugin_outcome_cache_key(const PluginDef& def, const PluginEvent& event) {
  // A JSON array keeps the parts apart whatever characters the ids hold.
  json::Value parts = json::Value::array();
  parts.push_back(def.public_id);
  parts.push_back(std::string(attach_point_name(event.attach_point)));
  parts.push_back(std::string(plugin_mode_name(event.mode)));
  parts.push_back(std::string(resource_class_name(event.target.resource_class)));
  parts.push_back(event.target.id);
  parts.push_back(event.target.operation);
  parts.push_back(json_digest_hex(intent_to_json_value(event.intent)));
  // A missing result adds an empty part, which differs from the 32-digit digest of a result that
  // is JSON null.
  parts.push_back(event.result ? json_digest_hex(*event.result) : std::string());
  parts.push_back(event.principal.thread_id.value_or(std::string()));
  return json::to_compact(parts);
}

PluginOutcomeCache::PluginOutcomeCache(Clock now)
    : now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {}

std::optional<PluginOutcome> PluginOutcomeCache::lookup(const std::string& key) const {
  // The clock is read before locking, so a supplied clock never runs under the mutex.
  const auto now = now_();
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  // The limit itself counts as expired: an entry stored at 100 s is returned at 109.9 s but not at
  // 110 s.
  if (now - found->second.first >= kPluginOutcomeCacheLife) return std::nullopt;
  return found->second.second;
}

void PluginOutcomeCache::store(const std::string& key, const PluginOutcome& outcome) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  // The size is checked before the key, so at the bound even replacing an existing entry empties
  // the map.
  if (entries_.size() >= kPluginOutcomeCacheBound) entries_.clear();
  entries_.insert_or_assign(key, std::make_pair(now, outcome));
}

std::size_t PluginOutcomeCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

PluginOutcomeCache& plugin_outcome_cache() {
  // Never destroyed: the background plugin worker's runs use it until the worker is joined
  // at process exit.
  static PluginOutcomeCache* const cache = new PluginOutcomeCache();
  return *cache;
}

}  // namespace corvane::invocation::plugins
