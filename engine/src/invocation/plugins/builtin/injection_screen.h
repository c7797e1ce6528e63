#pragma once
// "builtin:injection-screen-v1": denies an invocation whose prompt carries prompt-injection
// markers (instruction overrides, spoofed chat roles, data smuggled out through URLs), found
// by the heuristic scanner over the lower-cased prompt. Stateless; safe from any thread.

#include <array>

#include "invocation/plugins/invocation_plugin.h"

namespace corvane::invocation::plugins::builtin {

class InjectionScreenPlugin final : public InvocationPlugin {
 public:
  static constexpr std::string_view kId = "builtin:injection-screen-v1";

  std::string_view id() const override { return kId; }
  std::span<const PluginCapability> capabilities() const override { return kCapabilities; }
  PluginOutcome run(const PluginEvent& event) const override;

 private:
  static constexpr std::array<PluginCapability, 2> kCapabilities = {PluginCapability::Gate, PluginCapability::Observe};
};

}  // namespace corvane::invocation::plugins::builtin
