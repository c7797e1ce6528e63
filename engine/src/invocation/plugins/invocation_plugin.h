#pragma once
// The interface of an in-process (built-in) plugin: a constant id, the constant capabilities
// it serves, and `run`, which reads one event and answers one outcome. A built-in holds no
// state: each is one shared, immutable object that any number of tasks may run at once, and
// `run` never fails (every path ends in an outcome).

#include <span>
#include <string_view>

#include "invocation/plugins/plugin_event.h"
#include "invocation/plugins/plugin_kinds.h"
#include "invocation/plugins/plugin_outcome.h"

namespace corvane::invocation::plugins {

class InvocationPlugin {
 public:
  virtual ~InvocationPlugin() = default;
  virtual std::string_view id() const = 0;
  virtual std::span<const PluginCapability> capabilities() const = 0;
  // Blocks the calling task until the outcome is ready; the event is only read.
  virtual PluginOutcome run(const PluginEvent& event) const = 0;
};

}  // namespace corvane::invocation::plugins
