#pragma once
// "builtin:write-back-v1": answers proceed with a write-back record of who called what in
// which trace, {"writeBack": {"caller", "callee", "traceId"}}, in its detail. Stateless; safe
// from any thread.

#include <array>

#include "invocation/plugins/invocation_plugin.h"

namespace corvane::invocation::plugins::builtin {

class WriteBackPlugin final : public InvocationPlugin {
 public:
  static constexpr std::string_view kId = "builtin:write-back-v1";

  std::string_view id() const override { return kId; }
  std::span<const PluginCapability> capabilities() const override { return kCapabilities; }
  PluginOutcome run(const PluginEvent& event) const override;

 private:
  static constexpr std::array<PluginCapability, 1> kCapabilities = {PluginCapability::Observe};
};

}  // namespace corvane::invocation::plugins::builtin
