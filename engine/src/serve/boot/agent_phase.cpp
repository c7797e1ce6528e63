#include "serve/boot/agent_phase.h"

#include <utility>

#include <fmt/format.h>

#include "agent/review/response_reviewer.h"
#include "cells/http_cells_registry.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "flow/complexity_gate.h"
#include "flow/mission_hub.h"
#include "flow/mission_manager.h"
#include "flow/mission_store.h"
#include "invocation/hitl_sink.h"
#include "mcp/mcp_services.h"
#include "published_config/config_document.h"
#include "roles/prompts/personas.h"
#include "routing/routing_client.h"
#include "serve/approvals/approval_surfaces.h"
#include "serve/approvals/surface_hitl_sink.h"
#include "serve/pending_approvals.h"
#include "serve/turn/turn_driver.h"
#include "skills/file_skill_registry.h"
#include "skills/skill_doc.h"

namespace corvane::serve::boot {
namespace {

ApprovalTables empty_tables() {
  return ApprovalTables{std::make_shared<PendingApprovals>(), std::make_shared<approvals::ApprovalSurfaces>()};
}

// Not installed while approval is active means an earlier call installed the sink.
void report(bool installed, bool approval_active) {
  if (installed) {
    status_line("HITL: ACTIVE — config approval rules gate the served turn");
  } else if (approval_active) {
    status_line("HITL: sink already installed (reuse)");
  } else {
    status_line("HITL: inert (no approval rules enabled)");
  }
}

}  // namespace

ApprovalTables activate_hitl_sink() {
  ApprovalTables tables = empty_tables();
  // Read before installing: the flags are written once, so "active" cannot turn false after.
  const bool approval_active = invocation::human_approval_active();
  const bool installed = approvals::install_hitl_sink(tables.surfaces, tables.pending);
  report(installed, approval_active);
  return tables;
}

ApprovalTables activate_hitl_sink(invocation::HitlSinkHolder& holder, bool approval_active) {
  ApprovalTables tables = empty_tables();
  const bool installed = approvals::install_hitl_sink(holder, tables.surfaces, tables.pending, approval_active);
  report(installed, approval_active);
  return tables;
}

}  // namespace corvane::serve::boot

namespace corvane::serve::boot {

std::optional<MissionsHandle> start_missions() {
  if (!env_opt_in("CORVANE_MISSIONS")) {
    status_line("missions: off (default; CORVANE_MISSIONS unset)");
    return std::nullopt;
  }
  status_line("missions: ENABLED (complex turns promote to durable Missions; ObserveMission live)");
  auto store = std::make_shared<const flow::MissionStore>(flow::MissionStore{flow::resolve_missions_dir()});
  auto manager = std::make_shared<const flow::MissionManager>(flow::new_mission_manager(std::move(store)));
  auto counts = flow::recover_missions_at_boot(*manager, flow::mission_clock_now());
  if (counts.parked + counts.reindexed + counts.failed != 0) {
    status_line(fmt::format("mission recovery — parked {}, reindexed {}, failed {}", counts.parked, counts.reindexed,
                            counts.failed));
  }
  return MissionsHandle{std::move(manager), std::make_shared<flow::MissionHub>()};
}

std::string default_model_role() {
  auto model = env_get("CORVANE_MODEL");
  if (model && !model->empty()) return *model;
  return "chat";
}

}  // namespace corvane::serve::boot

namespace corvane::serve::boot {

std::shared_ptr<skills::FileSkillRegistry> start_skills() {
  skills::install_skill_doc_reader();
  return std::make_shared<skills::FileSkillRegistry>(skills::engine_skill_registry_dir());
}

}  // namespace corvane::serve::boot

namespace corvane::serve::boot {

std::string build_floor_prompt() { return roles::assemble_system_prompt({roles::PersonaKind::Chat}).text; }

}  // namespace corvane::serve::boot

namespace corvane::serve::boot {

turn::TurnDriverSettings turn_driver_settings(TurnHandlerInputs inputs) {
  turn::TurnDriverSettings settings;
  // Turns name their configuration as it was published, so the driver matches the default
  // by the published id; the state key holds the id made safe for a directory name.
  settings.default_config_id = inputs.served ? inputs.served->config_id : inputs.state->key.config_id;
  settings.default_version = inputs.served ? inputs.served->version : inputs.state->key.version;
  settings.refusal = std::move(inputs.artery_refusal);
  settings.default_warmed = inputs.warmed;
  settings.memory_on = inputs.state->memory_enabled;
  settings.persona_prompt = std::move(inputs.floor_prompt);
  settings.model_client = inputs.model_client;
  settings.pending = std::move(inputs.approvals.pending);
  settings.surfaces = std::move(inputs.approvals.surfaces);
  settings.bundles = inputs.state->registry;
  settings.gate = flow::complexity_gate_from_section(inputs.complexity);

  flow::TurnContext& services = settings.services;
  services.model_name = std::move(inputs.default_role);
  services.workspace_dir = std::move(inputs.project_dir);
  services.governor = std::move(inputs.governor);
  services.reviewer = inputs.hub->reviewer;
  services.hooks = std::move(inputs.hooks);
  if (inputs.hub->mcp_host) {
    services.mcp = inputs.hub->mcp_host->host;
    settings.first_turn_notice = inputs.hub->mcp_host->held_back_notice;
  }
  services.cells = inputs.hub->cells_registry;
  services.connectors = inputs.hub->connector_catalogue;
  services.research = inputs.hub->research;
  services.skills = std::move(inputs.skills);
  if (inputs.missions) {
    services.mission_manager = inputs.missions->manager;
    services.mission_hub = inputs.missions->hub;
  }
  return settings;
}

std::shared_ptr<turn::TurnDriver> build_turn_handler(TurnHandlerInputs inputs) {
  return std::make_shared<turn::TurnDriver>(turn_driver_settings(std::move(inputs)));
}

}  // namespace corvane::serve::boot
