#pragma once
// The published configuration's role selections (`models.roles`) turned into role bindings.
// On the way the local model catalog is brought in line with the published models: every
// model the engine reaches remotely gets (or refreshes) its catalog entry, disabled models
// lose theirs, and a role that selects the funded hosted planner gets it as a model. A
// selection that cannot be served yet keeps the role's embedded default, and a note says why.
//
// Boot applies it once to the default table and saves the result; the turn driver applies it
// per configuration and keeps the table in memory. Nothing here fails the caller. Runs on the
// caller's thread; catalog.json has no lock, so two concurrent syncs both write whole files
// and the later rename wins.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "published_config/config_document.h"
#include "published_config/model_entries.h"
#include "model/catalog/model_catalog.h"
#include "routing/role_bindings.h"

namespace corvane::routing {

inline constexpr std::string_view kFundedPlannerId = "mdl_funded_planner";
inline constexpr std::string_view kFundedPlannerName = "Cloud Planner";
inline constexpr std::uint32_t kFundedPlannerContextWindow = 1000000;

struct ConfigRoleBinding {
  SegmentConfig bindings;
  std::vector<std::string> notes;  // in slot order, one per role that fell back for a reason
};

// Applies the "roles" selections of `config.models` to `bindings` (see the header comment).
// A `models` value without "roles" changes nothing, not even the catalog. Writes catalog.json.
ConfigRoleBinding bind_config_role_models(const published_config::ResolvedConfig& config, SegmentConfig bindings);

// True when `roles` is an object and one of the eleven selectable members is a text that,
// trimmed, is "mdl_funded_planner" or, in any ASCII case, "cloud planner".
bool roles_select_funded_planner(const json::Value& roles);

// Appends the funded planner entry (id "mdl_funded_planner", name "Cloud Planner", provider
// "platform-funded", the product API as endpoint, a window of 1000000) when the roles select
// it and no entry has that id or that name already.
void ensure_funded_planner_entry(std::vector<published_config::ConfigModelEntry>& entries, const json::Value& roles);

// (id, name) of each entry of a `models` value (an array, or an object's "items") whose
// "disabled" is true and which has an id or a name, in list order.
std::vector<std::pair<std::string, std::string>> disabled_model_entries(const json::Value& models);

// Removes every entry whose id is exactly `id`, keeping the order of the rest; true when any
// was removed.
bool remove_catalog_entries_by_id(std::vector<model::CatalogEntry>& entries, std::string_view id);

}  // namespace corvane::routing
