/*
 * Picks a role for a plan node and turns it into a prompt fragment. A choice is made first, from
 * the planner, a pin or retrieval, and then has to pass the catalog, component and capability
 * checks before its block is rendered. A failed check after the choice logs a warning and ends the
 * call with no role. The pin and capability lookups are also callable on their own and read the
 * running turn's context and the cached configuration.
 */
#include "roles/retrieval/node_role.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/unicode_text.h"
#include "published_config/current_config.h"
#include "published_config/model_entries.h"
#include "roles/retrieval/role_block.h"
#include "roles/retrieval/role_retrieval.h"
#include "roles/retrieval/role_rules_mode.h"
#include "roles/catalog/roles_catalog.h"
#include "runtime/task_context.h"
#include "text_guard/untrusted_text.h"

namespace corvane::roles {
namespace {

constexpr std::string_view kBindTarget = "corvane_engine::cli::role_rules::bind";

// The source views a string literal, so it stays valid however the choice is moved.
struct Choice {
  std::string role_id;
  std::string_view source;
};

// Returns at the first source that yields an id, so the embedding is not computed when a planner
// or pin id exists. A planned id that is set but empty still counts as chosen and goes on to the
// catalog lookup.
std::optional<Choice> choose_role(const RoleCatalog& catalog, const NodeRoleRequest& request, std::stop_token stop) {
  if (request.planned_role_id) return Choice{*request.planned_role_id, "planner"};
  if (auto pinned = find_turn_role_pin(request.node_key, request.root_fallback)) return Choice{*pinned, "pin"};
  if (!request.retrieval_allowed) return std::nullopt;
  std::vector<float> query = embed_role_query(request.task_text, stop);
  auto picked = pick_role_for_component(catalog, query, request.task_text, kBindingThreshold, request.component);
  if (!picked) return std::nullopt;
  return Choice{std::move(*picked), "retrieval"};
}

// Names are compared exactly, and every requirement must be listed: a role needing X and Y is
// refused by a model listing X alone. A role without requirements passes before the configuration
// is read.
bool model_covers(const RoleRuleSet& role, std::string_view model_reference) {
  if (role.capability_requirements.empty()) return true;
  const auto capabilities = model_capabilities_for(model_reference);
  return std::all_of(role.capability_requirements.begin(), role.capability_requirements.end(),
                     [&](const std::string& need) {
                       return std::find(capabilities.begin(), capabilities.end(), need) != capabilities.end();
                     });
}

// A rejected one-liner costs the role its one-liner and nothing more; the assignment still goes
// ahead with an empty string. The byte cap applies to the trimmed text, before defanging.
std::string bound_one_liner(const RoleRuleSet& role) {
  std::string_view trimmed = trim_unicode(role.one_liner);
  if (trimmed.empty()) return {};
  if (trimmed.size() > kMaxOneLinerBytes || text_guard::find_override_phrase(trimmed)) {
    log_warn(kBindTarget, fmt::format("[role_rules] one_liner dropped for {} (lint/cap)", role.id));
    return {};
  }
  return text_guard::defang_untrusted_markers(trimmed);
}

}  // namespace

// Two passes let an exact match win wherever it stands: with pins root→A, n1→B, a lookup of n1
// gives B although root comes first.
std::optional<std::string> find_turn_role_pin(std::string_view node_key, bool root_fallback) {
  const auto& pins = runtime::current_task_context().role_pins;
  if (!pins) return std::nullopt;
  for (const auto& pin : *pins) {
    if (pin.component_ref == node_key) return pin.role_id;
  }
  if (!root_fallback) return std::nullopt;
  for (const auto& pin : *pins) {
    if (pin.component_ref == "root") return pin.role_id;
  }
  return std::nullopt;
}

std::vector<std::string> model_capabilities_for(std::string_view model_reference) {
  auto cached = published_config::current_published_config();
  if (!cached) return published_config::default_model_capabilities();
  const auto entries = published_config::config_model_specs(*cached);
  const auto* entry = published_config::find_model_entry(entries, model_reference);
  // An empty list is read as "not stated" rather than "can do nothing", so such a model gets the
  // defaults.
  if (!entry || entry->capabilities.empty()) return published_config::default_model_capabilities();
  return entry->capabilities;
}

std::optional<AssignedRole> assign_node_role(const NodeRoleRequest& request, std::stop_token stop) {
  if (role_rules_mode() != RoleRulesMode::Enforce) return std::nullopt;
  const auto catalog = live_role_catalog();
  if (!catalog) return std::nullopt;

  // A planned or pinned id that fails a check below is not replaced by a retrieved one.
  auto choice = choose_role(*catalog, request, stop);
  if (!choice) return std::nullopt;
  const std::string& node = request.node_key;
  const std::string& id = choice->role_id;

  auto found = catalog->roles.find(id);
  if (found == catalog->roles.end()) {
    log_warn(kBindTarget,
             fmt::format("[role_rules] role_miss node='{}' role='{}' (unknown in the synced catalog)", node, id));
    return std::nullopt;
  }
  // A reference into the catalog, which the local handle above must keep in scope until the result
  // is built.
  const RoleRuleSet& role = found->second;
  if (std::find(role.components.begin(), role.components.end(), request.component) == role.components.end()) {
    log_warn(kBindTarget, fmt::format("[role_rules] role_component_mismatch node='{}' role='{}'", node, id));
    return std::nullopt;
  }
  if (!model_covers(role, request.model_reference)) {
    log_warn(kBindTarget, fmt::format("[role_rules] role_capability_gap node='{}' role='{}' model='{}'", node, id,
                                      request.model_reference));
    return std::nullopt;
  }

  // A missing customer overlay is normal and is passed on as nullopt, without a warning.
  auto overlay = catalog->customer_overlays.find(id);
  auto block = render_role_block(role, overlay == catalog->customer_overlays.end()
                                           ? std::nullopt
                                           : std::optional<std::string>(overlay->second));
  if (!block) {
    log_warn(kBindTarget, fmt::format("[role_rules] role_lint_violation node='{}' role='{}': {}", node, id,
                                      block.error().debug()));
    return std::nullopt;
  }
  return AssignedRole{.fragment = std::move(*block),
                   .one_liner = bound_one_liner(role),
                   .assigned_role_id = id,
                   .source = std::string(choice->source)};
}

}  // namespace corvane::roles
