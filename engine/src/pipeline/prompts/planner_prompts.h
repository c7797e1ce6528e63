#pragma once
// The two texts of a planner request that do not depend on the goal: the planner's system
// prompt (the persona-assembled planner prompt, or the bare prompt block of the built-in
// planner document when `CORVANE_SPG_LIVE` is exactly "0") and the "AVAILABLE CAPABILITIES"
// block that shows the planner its inventory. The block fences every entry as untrusted data
// and shows fewer entries to smaller executor models. Pure apart from reading the environment;
// safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/prompts/planner_inventory.h"
#include "routing/model_caps.h"

namespace corvane::pipeline {

// How many entries of each list the block shows for an executor model of one band.
struct CapabilityLimits {
  std::size_t cells_and_mcp = 0;
  std::size_t connectors = 0;
  std::size_t delegators_and_roles = 0;
  std::size_t skills = 0;
  std::size_t templates = 0;

  bool operator==(const CapabilityLimits&) const = default;
};

CapabilityLimits capability_limits(routing::ModelBand band);

std::string planner_system_prompt();

// Appends "{title}:\n", one "- {name}[ — {description}]\n" per shown item and, when items are
// left out, "  (+{n} more {title in lower case} — ask by name)\n"; nothing for no items.
void render_capability_section(std::string& out, std::string_view title, const std::vector<CapabilityItem>& items,
                               std::size_t limit);

// The block, ending in an empty line; empty when every list is empty and the resource
// constraints are blank.
std::string render_capability_block(const PlannerInventory& inventory, routing::ModelBand band);

}  // namespace corvane::pipeline
