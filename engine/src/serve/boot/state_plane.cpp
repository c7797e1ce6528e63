#include "serve/boot/state_plane.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "core/time_format.h"
#include "memory/learning_memory.h"
#include "published_config/config_selection.h"
#include "published_config/state/advance.h"

namespace corvane::serve::boot {
namespace {

using published_config::ResolvedConfig;
using namespace published_config::state;

std::optional<std::string> adaptation_model(const ResolvedConfig* config) {
  if (config) {
    if (auto name = published_config::adaptation_model_name(*config)) return name;
  }
  auto value = env_get("CORVANE_ADAPTATION_MODEL");
  if (value && !value->empty()) return value;
  return std::nullopt;
}

// Forks the previous version's learned state into the served one; a failure leaves
// `.current` where it was, so the next start tries again.
void advance_served_version(const ConfigStateKey& key, const std::string& forked_at, ConfigStateRegistry& registry) {
  auto advanced = advance_config_state(key, forked_at, registry);
  if (!advanced) {
    status_line(fmt::format("config version advance failed: {}", advanced.error().display()));
  } else if (*advanced == AdvanceOutcome::Forked) {
    status_line(fmt::format("config {}: forked adapted state into new version {}", key.config_id, key.version));
  }
}

}  // namespace

StatePlane start_state_plane(const ResolvedConfig* config, std::shared_ptr<skills::GatewayAdaptor> adaptor) {
  return start_state_plane(config, std::move(adaptor), memory::memory_orchestrator_factory());
}

StatePlane start_state_plane(const ResolvedConfig* config, std::shared_ptr<skills::GatewayAdaptor> adaptor,
                             MemoryOrchestratorFactory memory_factory) {
  const std::string started_at = now_rfc3339();
  const bool config_memory = config && config->memory_enabled;
  StatePlane plane;
  plane.memory_enabled = config_memory || env_get("CORVANE_MEMORY") == "1";
  plane.key = config ? config_state_key(config->config_id, config->version) : config_state_key("__default__", "0");
  plane.registry = std::make_shared<ConfigStateRegistry>(std::move(memory_factory));

  if (!plane.memory_enabled) {
    status_line("memory: off (config memoryEnabled=false; CORVANE_MEMORY unset)");
    return plane;
  }

  advance_served_version(plane.key, started_at, *plane.registry);
  get_config_state_bundle(*plane.registry, plane.key, true);

  if (auto model = adaptation_model(config)) {
    status_line(fmt::format("adaptation model: {} (dedicated, console-selected){}", *model,
                            adaptor ? " \xe2\x80\x94 model-driven synthesis LIVE (routed via Segment::Adaptation)"
                                    : " \xe2\x80\x94 recorded (deterministic synthesis)"));
  }
  plane.loops = std::make_unique<StateLoops>(plane.registry, std::move(adaptor));
  status_line(fmt::format("memory: PER-CONFIG + REHYDRATED ({}) \xe2\x80\x94 config-state/{}/{}/memory",
                          config_memory ? "config memoryEnabled" : "CORVANE_MEMORY=1", plane.key.config_id,
                          plane.key.version));
  return plane;
}

}  // namespace corvane::serve::boot
