#pragma once
// The planner inventory: what a planned turn may use, collected from the published
// configuration (cells, MCP servers, connectors, pre-configured delegators, skills, templates)
// and from the turn (connected MCP tools, retrieved roles). Configuration entries are written
// by users, so every name and description is screened as untrusted text on the way in: a
// hostile or overlong name drops the item, a hostile or overlong description is emptied. An
// MCP server's URL loses its user-info, query and fragment before it can become prompt text,
// as those are where such URLs carry credentials.
//
// Pure functions over borrowed values (screening logs a warning per refusal); never fail;
// safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace corvane::published_config {
struct ResolvedConfig;
}

namespace corvane::pipeline {

struct CapabilityItem {
  std::string name;
  std::string description;  // may be empty

  bool operator==(const CapabilityItem&) const = default;
};

struct PlannerInventory {
  std::vector<CapabilityItem> cells;
  std::vector<CapabilityItem> mcp_tools;
  std::vector<CapabilityItem> connectors;
  std::vector<CapabilityItem> delegators;  // pre-configured agents
  std::vector<CapabilityItem> roles;
  std::vector<CapabilityItem> skills;
  std::vector<CapabilityItem> templates;
  std::string resource_constraints;
  bool dynamic_delegation = false;  // the planner may also create delegators and sub-agents

  bool operator==(const PlannerInventory&) const = default;
};

inline constexpr std::size_t kInventoryNameChars = 120;
inline constexpr std::size_t kInventoryDescriptionChars = 200;
inline constexpr std::string_view kInventoryLogTarget = "corvane_engine::cli::pipeline::planner_inventory_build";

// The keys one configuration section's entries are read by: the first key holding a string
// that is not blank names the entry, likewise for its description. `url_key`: the entry's
// "url" is scrubbed with `planner_safe_url` before either is read.
struct CapabilityKeys {
  std::vector<std::string_view> name_keys;
  std::vector<std::string_view> description_keys;
  bool url_key = false;
};

// The item with its name and description screened through the untrusted-text guard (120 and
// 200 characters); none, with a warning, when the name is refused; an empty description, with
// a warning, when the description is refused.
std::optional<CapabilityItem> screen_inventory_item(CapabilityItem item);

// The trimmed text of the first key of `object` that holds a string not blank after trimming.
std::optional<std::string> first_text_field(const json::Value& object, std::span<const std::string_view> keys);

// The screened items of one section: an array, or the first of the members "items", "ids",
// "select", "active", "list" of an object that holds an array; objects named by the keys,
// strings by themselves (trimmed, no description); anything else contributes nothing.
std::vector<CapabilityItem> read_config_capability_list(const json::Value& section, const CapabilityKeys& keys);

// The URL text without "?query" and "#fragment" and then without "user:password@"; works on
// texts that are no URL too, and leaves everything else as written.
std::string planner_safe_url(std::string_view url);

// The inventory: the given roles and MCP tools screened, then the configuration's sections
// (configured MCP servers after the given tools, a name already listed not repeated).
PlannerInventory build_planner_inventory(const published_config::ResolvedConfig& config,
                                         const std::vector<CapabilityItem>& mcp_tools, bool dynamic_delegation,
                                         std::string resource_constraints, const std::vector<CapabilityItem>& roles);

}  // namespace corvane::pipeline
