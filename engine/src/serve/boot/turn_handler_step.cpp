/*
 * Turns what the boot steps produced into the settings of one served-turn driver, then builds the
 * driver from them. build_turn_handler moves its inputs into turn_driver_settings, which moves
 * owned values on and copies what it reads through the hub and state pointers. Those two pointers
 * are read without a check, so both must be set, while the served configuration, the MCP host and
 * the missions may be missing.
 */
#include "serve/boot/turn_handler_step.h"

#include <utility>

#include "agent/review/response_reviewer.h"
#include "cells/http_cells_registry.h"
#include "flow/complexity_gate.h"
#include "flow/turn_flow.h"
#include "mcp/mcp_services.h"
#include "published_config/config_document.h"
#include "routing/routing_client.h"
#include "serve/turn/turn_driver.h"

namespace corvane::serve::boot {

turn::TurnDriverSettings turn_driver_settings(TurnHandlerInputs inputs) {
  turn::TurnDriverSettings settings;
  // Turns name their configuration as it was published, so the driver matches the default
  // by the published id; the state key holds the id made safe for a directory name.
  settings.default_config_id = inputs.served ? inputs.served->config_id : inputs.state->key.config_id;
  // Id and version come from the same source, so the default pair stays consistent.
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

  // A reference into settings, so the assignments below fill the context that is returned with it.
  flow::TurnContext& services = settings.services;
  services.model_name = std::move(inputs.default_role);
  services.workspace_dir = std::move(inputs.project_dir);
  services.governor = std::move(inputs.governor);
  services.reviewer = inputs.hub->reviewer;
  services.hooks = std::move(inputs.hooks);
  // Without an MCP host, services.mcp keeps its default value.
  if (inputs.hub->mcp_host) services.mcp = inputs.hub->mcp_host->host;
  services.cells = inputs.hub->cells_registry;
  services.connectors = inputs.hub->connector_catalogue;
  services.research = inputs.hub->research;
  services.skills = std::move(inputs.skills);
  if (inputs.missions) {
    services.mission_manager = inputs.missions->manager;
    services.mission_hub = inputs.missions->hub;
  }

  // The lambda captures nothing, so it can outlive the inputs; all that a turn uses arrives in its
  // arguments.
  settings.run_flow = [](std::string_view prompt, flow::TurnContext& context,
                         std::shared_ptr<flow::FlowEventSink> sink, turn::TurnEventBroadcast events) {
    return flow::run_turn_flow(prompt, context, std::move(sink), std::move(events));
  };
  return settings;
}

std::shared_ptr<turn::TurnDriver> build_turn_handler(TurnHandlerInputs inputs) {
  return std::make_shared<turn::TurnDriver>(turn_driver_settings(std::move(inputs)));
}

}  // namespace corvane::serve::boot
