#pragma once
// The built-ins that answer the proceed outcome without reading the event: telemetry-v1
// (observe), and groundedness-v1 and injection-model-v1 (gate, observe), whose model-backed
// checks run as evaluators of the evaluator chain instead. Stateless; safe from any thread.

#include <array>

#include "invocation/plugins/invocation_plugin.h"

namespace corvane::invocation::plugins::builtin {

inline constexpr std::string_view kTelemetryId = "builtin:telemetry-v1";
inline constexpr std::string_view kGroundednessId = "builtin:groundedness-v1";
inline constexpr std::string_view kInjectionModelId = "builtin:injection-model-v1";

inline constexpr std::array<PluginCapability, 1> kObserveCapabilities = {PluginCapability::Observe};
inline constexpr std::array<PluginCapability, 2> kGateObserveCapabilities = {PluginCapability::Gate,
                                                                             PluginCapability::Observe};

// `id` and `capabilities` must outlive the plugin (the constants above do).
class ProceedPlugin final : public InvocationPlugin {
 public:
  ProceedPlugin(std::string_view id, std::span<const PluginCapability> capabilities)
      : id_(id), capabilities_(capabilities) {}

  std::string_view id() const override { return id_; }
  std::span<const PluginCapability> capabilities() const override { return capabilities_; }
  PluginOutcome run(const PluginEvent&) const override { return proceed_outcome(); }

 private:
  std::string_view id_;
  std::span<const PluginCapability> capabilities_;
};

}  // namespace corvane::invocation::plugins::builtin
