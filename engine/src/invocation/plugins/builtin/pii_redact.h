#pragma once
// "builtin:pii-redact-v1": redacts the secrets of the current session scope from the event's
// intent (entry and during) or result (exit) and answers the redacted copy as a replacement.
// Events are built already redacted, so it changes something only when a secret was
// registered after the event was built. Stateless; safe from any thread.

#include <array>

#include "invocation/plugins/invocation_plugin.h"

namespace corvane::invocation::plugins::builtin {

class PiiRedactPlugin final : public InvocationPlugin {
 public:
  static constexpr std::string_view kId = "builtin:pii-redact-v1";

  std::string_view id() const override { return kId; }
  std::span<const PluginCapability> capabilities() const override { return kCapabilities; }
  PluginOutcome run(const PluginEvent& event) const override;

 private:
  static constexpr std::array<PluginCapability, 1> kCapabilities = {PluginCapability::Transform};
};

}  // namespace corvane::invocation::plugins::builtin
