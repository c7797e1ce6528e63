/*
 * Gathers what a planner may choose from (roles, tools, cells, connectors, delegators, skills,
 * templates) into one inventory of names and descriptions. Configuration sections come in loose
 * shapes, so `read_config_capability_list` finds the array, turns each element into an item by the
 * section's key lists, and screens it. Roles, tools and connectors arrive as ready pairs and are
 * screened directly in `build_planner_inventory`. Elements that give no usable name are left out
 * without failing the whole.
 */
#include "pipeline/prompts/planner_inventory.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/unicode_text.h"
#include "cells/connector_catalogue.h"
#include "net_guard/url.h"
#include "published_config/config_document.h"
#include "text_guard/untrusted_text.h"

namespace corvane::pipeline {
namespace {

// The order matters: with {"items": null, "list": ["a"]} the search passes over "items", which
// holds no array, and takes "list".
constexpr std::array<std::string_view, 5> kWrapperKeys = {"items", "ids", "select", "active", "list"};

// In these key sets the first list is tried for the name and the second for the description, each
// in order. Here "name" is in both, so a cell with only an id and a name is described by its name.
const CapabilityKeys& cell_keys() {
  static const CapabilityKeys keys{{"id", "name", "slug"}, {"notes", "summary", "description", "name"}};
  return keys;
}
const CapabilityKeys& mcp_server_keys() {
  // The final `true` sets `url_key`, which makes `element_item` clean the "url" before it is read.
  // That matters twice here, as the URL is the last choice for the name and the first for the
  // description.
  static const CapabilityKeys keys{{"name", "id", "url"}, {"url", "description", "summary"}, true};
  return keys;
}
const CapabilityKeys& agent_keys() {
  static const CapabilityKeys keys{{"id", "name", "publicId"}, {"description", "summary", "role"}};
  return keys;
}
const CapabilityKeys& skill_keys() {
  static const CapabilityKeys keys{{"id", "name", "slug"}, {"description", "summary"}};
  return keys;
}
const CapabilityKeys& template_keys() {
  static const CapabilityKeys keys{{"id", "name", "publicId"}, {"description", "summary", "kind"}};
  return keys;
}

// The elements a section offers: the array itself, or an object's first wrapper key that holds one.
const json::Value* section_array(const json::Value& section) {
  if (section.is_array()) return &section;
  if (!section.is_object()) return nullptr;
  for (std::string_view key : kWrapperKeys) {
    const json::Value* value = json::member(section, key);
    if (value != nullptr && value->is_array()) return value;
  }
  return nullptr;
}

// A bare string becomes a name without a description; an object needs at least one usable name
// key. Other JSON types and blank names give none.
std::optional<CapabilityItem> element_item(const json::Value& element, const CapabilityKeys& keys) {
  if (element.is_string()) {
    const std::string_view name = trim_unicode(element.get_ref<const std::string&>());
    if (name.empty()) return std::nullopt;
    return CapabilityItem{std::string(name), {}};
  }
  if (!element.is_object()) return std::nullopt;
  const json::Value* object = &element;
  // Declared outside the block because `object` may point to it until the end of the function. The
  // element is copied since it is const, and only when there is a URL string to rewrite.
  json::Value scrubbed;
  if (keys.url_key) {
    if (const json::Value* url = json::member(element, "url"); url != nullptr && url->is_string()) {
      scrubbed = element;
      scrubbed["url"] = planner_safe_url(url->get_ref<const std::string&>());
      object = &scrubbed;
    }
  }
  auto name = first_text_field(*object, keys.name_keys);
  if (!name) return std::nullopt;
  return CapabilityItem{std::move(*name), first_text_field(*object, keys.description_keys).value_or(std::string())};
}

}  // namespace

// The two fields fail differently: a refused name drops the item, since the name is what
// identifies it, while a refused description only becomes empty. The first warning leaves the name
// out because it was refused; the second prints the sanitized one.
std::optional<CapabilityItem> screen_inventory_item(CapabilityItem item) {
  auto name = text_guard::sanitize_untrusted_text(item.name, kInventoryNameChars);
  if (!name) {
    log_warn(kInventoryLogTarget, "[role_rules] inventory item DROPPED (hostile/overlong id)");
    return std::nullopt;
  }
  auto description = text_guard::sanitize_untrusted_text(item.description, kInventoryDescriptionChars);
  if (!description) {
    log_warn(kInventoryLogTarget,
             fmt::format("[role_rules] inventory summary for '{}' dropped (lint/cap) — id kept", *name));
  }
  return CapabilityItem{std::move(*name), description ? std::move(*description) : std::string()};
}

// Skips keys that are missing, not strings or blank, and trims the result: for {"id": " ", "name":
// " Build "} with keys "id", "name" it gives "Build".
std::optional<std::string> first_text_field(const json::Value& object, std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    const json::Value* value = json::member(object, key);
    if (value == nullptr || !value->is_string()) continue;
    const std::string_view text = trim_unicode(value->get_ref<const std::string&>());
    if (!text.empty()) return std::string(text);
  }
  return std::nullopt;
}

std::vector<CapabilityItem> read_config_capability_list(const json::Value& section, const CapabilityKeys& keys) {
  std::vector<CapabilityItem> items;
  const json::Value* elements = section_array(section);
  if (elements == nullptr) return items;
  for (const auto& element : *elements) {
    auto item = element_item(element, keys);
    if (!item) continue;
    if (auto screened = screen_inventory_item(std::move(*item))) items.push_back(std::move(*screened));
  }
  return items;
}

std::string planner_safe_url(std::string_view url) {
  return net_guard::redact_url_userinfo(url.substr(0, std::min(url.find_first_of("?#"), url.size())));
}

PlannerInventory build_planner_inventory(const published_config::ResolvedConfig& config,
                                         const std::vector<CapabilityItem>& mcp_tools, bool dynamic_delegation,
                                         std::string resource_constraints, const std::vector<CapabilityItem>& roles) {
  PlannerInventory inventory;
  for (const auto& role : roles) {
    if (auto screened = screen_inventory_item(role)) inventory.roles.push_back(std::move(*screened));
  }
  const auto catalogue = cells::parse_connector_catalogue(config.connectors);

  for (const auto& tool : mcp_tools) {
    if (auto screened = screen_inventory_item(tool)) inventory.mcp_tools.push_back(std::move(*screened));
  }
  for (auto& server : read_config_capability_list(config.mcp_servers, mcp_server_keys())) {
    // Both sides have been screened by now, so equal names compare equal after the same treatment.
    // Tools passed by the caller were added first and keep their description; a server repeated in
    // the configuration is added once, because the list searched grows in this loop.
    const bool listed = std::any_of(inventory.mcp_tools.begin(), inventory.mcp_tools.end(),
                                    [&](const CapabilityItem& item) { return item.name == server.name; });
    if (!listed) inventory.mcp_tools.push_back(std::move(server));
  }
  inventory.cells = read_config_capability_list(config.cells, cell_keys());
  // The listing is not read through `read_config_capability_list`, so its pairs need their own
  // screening here.
  for (auto& [name, description] : cells::connector_listing(catalogue)) {
    if (auto screened = screen_inventory_item(CapabilityItem{std::move(name), std::move(description)})) {
      inventory.connectors.push_back(std::move(*screened));
    }
  }
  inventory.delegators = read_config_capability_list(config.agents, agent_keys());
  inventory.skills = read_config_capability_list(config.skills, skill_keys());
  inventory.templates = read_config_capability_list(config.templates, template_keys());
  inventory.resource_constraints = std::move(resource_constraints);
  inventory.dynamic_delegation = dynamic_delegation;
  return inventory;
}

}  // namespace corvane::pipeline
