#pragma once
// The boot's turn handler: one served-turn driver, built once from what the earlier boot
// steps produced and shared by the broker link, the control plane and resumed loop runs.
// Turns run through the flow interpreter over the routing model client.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/gates/hooks.h"
#include "config/ai_config.h"
#include "serve/boot/boot_hub.h"
#include "serve/boot/hitl_sink_step.h"
#include "serve/boot/missions_step.h"
#include "serve/boot/state_plane.h"

namespace corvane::resources {
class ResourceGovernor;
}
namespace corvane::serve::turn {
class TurnDriver;
struct TurnDriverSettings;
}  // namespace corvane::serve::turn
namespace corvane::skills {
class SkillRegistry;
}

namespace corvane::serve::boot {

// What the boot hands the turn handler, each produced by the step that owns it.
struct TurnHandlerInputs {
  std::string default_role;
  std::filesystem::path project_dir;
  std::string floor_prompt;
  std::optional<std::string> artery_refusal;
  std::shared_ptr<const routing::ModelGateway> model_client;
  std::shared_ptr<resources::ResourceGovernor> governor;
  ApprovalTables approvals;
  config::ComplexitySection complexity;
  // The configuration the boot serves, as published (none: nothing is published).
  const published_config::ResolvedConfig* served = nullptr;
  const StatePlane* state = nullptr;
  const BootHub* hub = nullptr;
  std::optional<MissionsHandle> missions;
  std::shared_ptr<const agent::gates::HookSet> hooks;
  // The process's skill registry (none: turns select and learn no skills).
  std::shared_ptr<skills::SkillRegistry> skills;
  bool warmed = true;
};

// The driver's settings: what every turn's context starts from.
turn::TurnDriverSettings turn_driver_settings(TurnHandlerInputs inputs);
std::shared_ptr<turn::TurnDriver> build_turn_handler(TurnHandlerInputs inputs);

}  // namespace corvane::serve::boot
