#pragma once

// Boot phase 8, what the agent's turns use: the approval tables, missions, skills, the floor
// prompt, and the turn handler built from every earlier phase.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/gates/hooks.h"
#include "config/ai_config.h"
#include "serve/boot/gateway_phase.h"
#include "serve/boot/state_phase.h"

// Human approval at boot: the two tables the approval sink works over, and the sink itself
// when the served configuration enables at least one approval rule. The first table holds the
// questions waiting for the user's answer (the control plane resolves them); the second maps a
// running turn to its frame sink (the turn driver fills it). Both live as long as the turn
// handler boot builds from them.
namespace corvane::invocation {
class HitlSinkHolder;
}
namespace corvane::serve {
class PendingApprovals;
}
namespace corvane::serve::approvals {
class ApprovalSurfaces;
}

namespace corvane::serve::boot {

struct ApprovalTables {
  std::shared_ptr<PendingApprovals> pending;               // first: the control plane answers into it
  std::shared_ptr<approvals::ApprovalSurfaces> surfaces;  // second: turn id -> that turn's frame sink
};

// Builds two empty tables, installs the approval sink over them into the process's holder
// (only when the recorded feature flags enable approval rules, and only once per process),
// prints whether the sink is active, reused or inert, and hands both tables back either way.
ApprovalTables activate_hitl_sink();

// The same into `holder`, with human approval active or not as given.
ApprovalTables activate_hitl_sink(invocation::HitlSinkHolder& holder, bool approval_active);

}  // namespace corvane::serve::boot

// Durable missions at boot, and the default role of served turns. `CORVANE_MISSIONS` exactly
// "1" switches missions on: boot builds the mission manager over the missions directory and
// an empty live-mission table (the mission hub), and settles the missions a previous process
// left open. Both handles live as long as the turn handler built from them.
namespace corvane::flow {
struct MissionManager;
class MissionHub;
}  // namespace corvane::flow

namespace corvane::serve::boot {

struct MissionsHandle {
  std::shared_ptr<const flow::MissionManager> manager;
  std::shared_ptr<flow::MissionHub> hub;
};

// None (after the off line) unless missions are switched on.
std::optional<MissionsHandle> start_missions();

// `CORVANE_MODEL` when set and not empty, as written (not trimmed); else "chat".
std::string default_model_role();

}  // namespace corvane::serve::boot

// The boot step for the engine's skills: installs the SKILL.md reader behind the artifact
// target, and creates the one skill registry of the process over its own folder, "registry"
// under the user skills folder (SKILL.md skills live in folders holding a "SKILL.md", which
// this one never does, so the two kinds never meet). The registry takes in the skill files of
// earlier runs; boot hands it to the turn driver, whose turns and their children share it.
namespace corvane::skills {
class FileSkillRegistry;
}

namespace corvane::serve::boot {

std::shared_ptr<skills::FileSkillRegistry> start_skills();

}  // namespace corvane::serve::boot

// The floor prompt of served turns: the chat persona's system prompt (whose floor block carries
// the chat protocol) with nothing added. Built once, just before the turn handler.
namespace corvane::serve::boot {

std::string build_floor_prompt();

}  // namespace corvane::serve::boot

// The boot's turn handler: one served-turn driver, built once from what the earlier boot
// steps produced and shared by the broker link, the control plane and resumed loop runs.
// Turns run through the flow interpreter over the routing model client.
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
  std::shared_ptr<const routing::RoutingClient> model_client;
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
