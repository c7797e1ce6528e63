#pragma once
// "builtin:schema-validate-v1": denies at exit a result that is not structured output (a JSON
// object or array). Stateless; safe from any thread.

#include <array>

#include "invocation/plugins/invocation_plugin.h"

namespace corvane::invocation::plugins::builtin {

class SchemaValidatePlugin final : public InvocationPlugin {
 public:
  static constexpr std::string_view kId = "builtin:schema-validate-v1";

  std::string_view id() const override { return kId; }
  std::span<const PluginCapability> capabilities() const override { return kCapabilities; }
  PluginOutcome run(const PluginEvent& event) const override;

 private:
  static constexpr std::array<PluginCapability, 1> kCapabilities = {PluginCapability::Gate};
};

}  // namespace corvane::invocation::plugins::builtin
