#pragma once
// "builtin:trace-propagate-v1": sets the headers "x-corvane-trace-id" and, when the event has a
// span, "x-corvane-span-id" to the event's ids (literal values, never references). Stateless;
// safe from any thread.

#include <array>

#include "invocation/plugins/invocation_plugin.h"

namespace corvane::invocation::plugins::builtin {

class TracePropagatePlugin final : public InvocationPlugin {
 public:
  static constexpr std::string_view kId = "builtin:trace-propagate-v1";

  std::string_view id() const override { return kId; }
  std::span<const PluginCapability> capabilities() const override { return kCapabilities; }
  PluginOutcome run(const PluginEvent& event) const override;

 private:
  static constexpr std::array<PluginCapability, 1> kCapabilities = {PluginCapability::Enrich};
};

}  // namespace corvane::invocation::plugins::builtin
