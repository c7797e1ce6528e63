/*
 * Runs one plugin for one event and gives back an outcome, whether the plugin is built in or
 * external. The attached runners and the free function share a single path, in which built-ins are
 * called directly and external plugins go through the outcome cache when marked pure. A failed
 * external call is turned into an outcome on that path, so callers have no separate error to
 * handle.
 */
#include "invocation/plugins/plugin_runner.h"

#include "invocation/plugins/builtin_plugins.h"
#include "invocation/plugins/external_plugin_call.h"
#include "invocation/plugins/plugin_outcome_cache.h"

namespace corvane::invocation::plugins {
namespace {

class NoopPluginRunner final : public PluginRunner {
 public:
  PluginOutcome run(const PluginDef&, const PluginEvent&, std::stop_token) const override { return proceed_outcome(); }
};

PluginOutcome run_with_cache(PluginOutcomeCache& cache, const PluginDef& def, const PluginEvent& event,
                             std::stop_token stop) {
  if (!def.target.external) {
    // A definition that names no module, or one that is not found, lets the invocation proceed.
    // Built-ins use neither the cache nor the stop token.
    if (!def.target.module) return proceed_outcome();
    auto builtin = builtin_plugin_by_id(*def.target.module);
    return builtin ? builtin->run(event) : proceed_outcome();
  }

  std::string key;
  // The key is built only for pure plugins, since it serializes the intent and hashes it. It is
  // kept for the store after the call.
  if (def.pure) {
    key = plugin_outcome_cache_key(def, event);
    if (auto hit = cache.lookup(key)) return std::move(*hit);
  }
  auto called = call_external_plugin(def, event, std::move(stop));
  PluginOutcome outcome = called ? std::move(*called) : plugin_failure_outcome(def, called.error());
  // A fail-closed failure ("plugin … unavailable") is asked again next time.
  if (def.pure && !outcome.reason.starts_with("plugin ")) cache.store(key, outcome);
  return outcome;
}

class AttachedPluginRunner final : public PluginRunner {
 public:
  explicit AttachedPluginRunner(PluginOutcomeCache& cache) : cache_(cache) {}
  PluginOutcome run(const PluginDef& def, const PluginEvent& event, std::stop_token stop) const override {
    return run_with_cache(cache_, def, event, std::move(stop));
  }

 private:
  // Held by reference, so the cache must outlive the runner. The process-wide cache does; a cache
  // passed in by a caller is that caller's duty.
  PluginOutcomeCache& cache_;
};

}  // namespace

std::shared_ptr<const PluginRunner> noop_plugin_runner() {
  static const auto runner = std::make_shared<const NoopPluginRunner>();
  return runner;
}

std::shared_ptr<const PluginRunner> attached_plugin_runner() {
  // One runner is built on first use and shared by later calls, unlike the overload below, which
  // makes a new one per call.
  static const auto runner = std::make_shared<const AttachedPluginRunner>(plugin_outcome_cache());
  return runner;
}

std::shared_ptr<const PluginRunner> attached_plugin_runner(PluginOutcomeCache& cache) {
  return std::make_shared<const AttachedPluginRunner>(cache);
}

PluginOutcome run_attached_plugin(const PluginDef& def, const PluginEvent& event, std::stop_token stop) {
  return run_with_cache(plugin_outcome_cache(), def, event, std::move(stop));
}

}  // namespace corvane::invocation::plugins
