#pragma once
// `PluginRunner`: the one way the plugin runtime calls a plugin. One definition and one event
// in, one outcome out; a runner never fails and has no deadline of its own beyond the
// definition's `timeoutMs`: every failure (no endpoint, unset secret, transport error,
// non-2xx, a reply that does not read) is settled inside it into an outcome by the
// definition's fail-open or fail-closed policy.
//
// Two runners exist: the no-op runner of the empty table (proceed for every call) and the
// attached-plugin runner of every table built from configuration (built-ins in process,
// external definitions over signed HTTP, pure outcomes cached). Both are stateless apart
// from the process-wide outcome cache and safe to call from any number of threads at once.

#include <memory>
#include <stop_token>

#include "invocation/plugins/plugin_def.h"
#include "invocation/plugins/plugin_event.h"
#include "invocation/plugins/plugin_outcome.h"

namespace corvane::invocation::plugins {

class PluginOutcomeCache;

class PluginRunner {
 public:
  virtual ~PluginRunner() = default;
  // Blocks the calling thread until the outcome is ready; both arguments are only read and
  // must live for the call. `stop` cancels an external call (which then fails by policy).
  virtual PluginOutcome run(const PluginDef& def, const PluginEvent& event, std::stop_token stop) const = 0;
};

// Proceed for every call.
std::shared_ptr<const PluginRunner> noop_plugin_runner();

// The attached-plugin runner over the process-wide outcome cache.
std::shared_ptr<const PluginRunner> attached_plugin_runner();
// The same over `cache`, which must outlive the runner (tests use a cache with a fake clock).
std::shared_ptr<const PluginRunner> attached_plugin_runner(PluginOutcomeCache& cache);

// One run of the attached-plugin runner over the process-wide cache:
//  - a built-in definition runs in process; an absent or unknown module (approval gates
//    included) proceeds; no cache, no failure policy;
//  - an external definition marked pure answers from the cache when it can;
//  - otherwise the event is posted to the endpoint as the "corvane.plugin/v1" envelope
//    (external_plugin_call.h) and the reply read; a failure becomes deny "plugin {id}
//    unavailable: {cause}" when the definition is fail-closed, else proceed;
//  - a pure definition's outcome is stored unless its reason begins "plugin " (so a
//    fail-closed failure is retried on the next call).
PluginOutcome run_attached_plugin(const PluginDef& def, const PluginEvent& event, std::stop_token stop = {});

}  // namespace corvane::invocation::plugins
