/*
 * Turns the role selections of a published configuration into model bindings, one slot at a time.
 * The published entries are gathered first, the funded planner is added if a role asks for it, and
 * the catalog file is synced and read back. Each selection is then checked against the disabled
 * models, the published entries and the catalog, in that order. A selection that none of them can
 * serve ends at the role's embedded default, mostly with a note for the caller. The only state
 * shared between calls is on disk, in the catalog and the model store.
 */
#include "routing/config_role_bindings.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "published_config/config_fetch.h"
#include "published_config/config_selection.h"
#include "secrets/vault_key.h"
#include "model/catalog/catalog_entry.h"
#include "model/source_spec.h"
#include "model/store/store_index.h"
#include "model/store/store_key.h"
#include "core/unicode_text.h"

namespace corvane::routing {
namespace {

using published_config::ConfigModelEntry;
using published_config::ProviderClass;
using published_config::RegistryKind;
using published_config::RuntimeKind;

// The slots a configuration may select, in slot order; adaptation, deviceUse and embedder are
// bound elsewhere.
constexpr RoleSlot kSelectableSlots[] = {
    RoleSlot::ComplexityAnalyzer, RoleSlot::Planner,      RoleSlot::PlanOrchestrator, RoleSlot::Agent,
    RoleSlot::SubAgent,           RoleSlot::Delegator,    RoleSlot::SubDelegator,     RoleSlot::Reviewer,
    RoleSlot::Summarizer,         RoleSlot::DocResearcher, RoleSlot::CodeResearcher,
};

// Gives null both for a missing member and for a value that is not an object, so callers can look
// into unchecked JSON. A member that holds JSON null is still found and gives a pointer.
const json::Value* member_of(const json::Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(name));
  return it == object.end() ? nullptr : &*it;
}

model::ModelRef embedded(std::string id) { return model::ModelRef{model::ModelRef::Embedded{std::move(id)}}; }

model::ModelRef catalog_ref(std::string id, std::string name) {
  return model::ModelRef{model::ModelRef::Catalog{std::move(id), std::move(name)}};
}

ConfigModelEntry funded_planner_entry() {
  ConfigModelEntry entry;
  entry.id = std::string(kFundedPlannerId);
  entry.name = std::string(kFundedPlannerName);
  entry.provider = "platform-funded";
  entry.endpoint_or_binary = published_config::config_api_base();
  entry.context_window = kFundedPlannerContextWindow;
  return entry;
}

// Brings catalog.json in line with the published entries. Without a vault key the entries'
// credentials could not be sealed, so the catalog is left alone.
void sync_catalog(const std::vector<ConfigModelEntry>& entries,
                  const std::vector<std::pair<std::string, std::string>>& disabled) {
  auto key = secrets::load_or_create_vault_key();
  if (!key) return;
  model::Catalog catalog{model::load_model_catalog()};
  bool changed = false;
  for (const auto& [id, name] : disabled) {
    // The call stands before `||` so that it runs even when `changed` is already true. An empty id
    // is skipped because it would match entries whose own id is empty.
    if (!id.empty()) changed = remove_catalog_entries_by_id(catalog.entries, id) || changed;
  }
  for (const auto& entry : entries) {
    auto made = model::catalog_entry_from_model_spec(entry, key->view());
    // An entry that yields no catalog entry is skipped before the removal below, so an older entry
    // with its id stays.
    if (!made) continue;
    // Removing before appending refreshes an entry without doubling it, and moves it to the end of
    // the list. When two published entries share an id, the later one remains.
    remove_catalog_entries_by_id(catalog.entries, made->id);
    catalog.entries.push_back(std::move(*made));
    changed = true;
  }
  // The catalog is a cache of what was published; the next binding writes it again.
  if (changed) (void)model::save_model_catalog(catalog);
}

// Served by the engine itself (llama.cpp or ONNX Runtime), rather than through the catalog.
bool is_local_entry(const ConfigModelEntry& entry) {
  // A source decides on its own, and the provider text is not read then. The runtime given by the
  // spec goes before the one derived from the source.
  if (entry.source) {
    RuntimeKind runtime = entry.spec ? entry.spec->runtime : model::model_spec_from_source(*entry.source).runtime;
    return runtime == RuntimeKind::LlamaCpp || runtime == RuntimeKind::OnnxRuntime;
  }
  ProviderClass kind = published_config::parse_provider_type(entry.provider);
  return kind == ProviderClass::Local || kind == ProviderClass::Onnx || trim_unicode(entry.provider).empty();
}

// A bundled source gives no key of its own, so such an entry depends on its spec, as does an entry
// without a source. With neither, there is no key and the role falls back without a note.
std::optional<std::string> local_store_key(const ConfigModelEntry& entry) {
  if (entry.source && entry.source->registry != RegistryKind::Bundled) {
    return model::model_store_key_for_spec(*entry.source);
  }
  if (entry.spec) return model::format_model_store_key(model::normalize_model_key_parts(*entry.spec));
  return std::nullopt;
}

const model::CatalogEntry* find_catalog_entry(const std::vector<model::CatalogEntry>& entries,
                                              std::string_view selection) {
  // All ids are tried before any name, so an entry whose id matches wins over an earlier one that
  // merely has that text as its name.
  for (const auto& entry : entries) {
    if (entry.id == selection) return &entry;
  }
  for (const auto& entry : entries) {
    if (entry.name == selection) return &entry;
  }
  return nullptr;
}

// The shown name of the first disabled entry the selection names, by id or else by name.
std::optional<std::string> disabled_match(const std::vector<std::pair<std::string, std::string>>& disabled,
                                          const std::string& selection) {
  for (const auto& [id, name] : disabled) {
    if (selection == id) return name.empty() ? selection : name;
    if (selection == name) return name;
  }
  return std::nullopt;
}

// The note is empty when the selection is served and also when the default is used without
// anything to report.
struct SlotDecision {
  model::ModelRef binding;
  std::optional<std::string> note;
};

SlotDecision decide_slot(RoleSlot slot, const std::string& selection, const std::vector<ConfigModelEntry>& entries,
                         const std::vector<std::pair<std::string, std::string>>& disabled,
                         const std::vector<model::CatalogEntry>& catalog) {
  std::string role(role_slot_name(slot));
  auto fallback = [&](std::optional<std::string> note = std::nullopt) {
    return SlotDecision{embedded(std::string(role_default_model_id(slot))), std::move(note)};
  };
  // Disabled models are checked first, so a disabled model is reported as such even if a catalog
  // entry of the same name could still match further down.
  if (!disabled.empty() && !selection.empty()) {
    if (auto shown = disabled_match(disabled, selection)) {
      return fallback(fmt::format(
          "model '{}' (role {}) is disabled — its environment variable is not set; using the embedded model", *shown,
          role));
    }
  }
  // An empty selection and "embedded" in any ASCII case ask for the default, so no note is made.
  if (selection.empty() || to_lower_ascii(selection) == "embedded") return fallback();

  if (const ConfigModelEntry* entry = published_config::find_model_entry(entries, selection)) {
    if (!is_local_entry(*entry)) return {catalog_ref(entry->id, entry->name), std::nullopt};
    auto key = local_store_key(*entry);
    if (!key) return fallback();
    // The binding carries the store key, not the published id. The store index is loaded anew for
    // each local selection, so a model installed since the last binding is picked up.
    if (model::is_model_installed(model::load_store_index(), *key)) return {embedded(*key), std::nullopt};
    return fallback(fmt::format(
        "model config: '{}' (role {}) isn't downloaded yet — using the on-device default for now (it downloads in "
        "the background, then this role uses it)",
        entry->name, role));
  }
  // Reached only when no published entry matches, which lets a role use a model that is in the
  // catalog alone.
  if (const model::CatalogEntry* found = find_catalog_entry(catalog, selection)) {
    return {catalog_ref(found->id, found->name), std::nullopt};
  }
  return fallback(fmt::format(
      "model config: '{}' (role {}) is not in the published models or the catalog — using the embedded model",
      selection, role));
}

}  // namespace

bool roles_select_funded_planner(const json::Value& roles) {
  if (!roles.is_object()) return false;
  for (RoleSlot slot : kSelectableSlots) {
    const json::Value* value = member_of(roles, role_slot_name(slot));
    if (!value || !value->is_string()) continue;
    std::string_view trimmed = trim_unicode(value->get_ref<const std::string&>());
    if (trimmed == kFundedPlannerId || to_lower_ascii(trimmed) == "cloud planner") return true;
  }
  return false;
}

// Has to run before the catalog sync and the slot decisions, since both work from `entries`.
void ensure_funded_planner_entry(std::vector<ConfigModelEntry>& entries, const json::Value& roles) {
  if (!roles_select_funded_planner(roles)) return;
  bool present = std::any_of(entries.begin(), entries.end(), [](const ConfigModelEntry& entry) {
    return entry.id == kFundedPlannerId || entry.name == kFundedPlannerName;
  });
  if (!present) entries.push_back(funded_planner_entry());
}

std::vector<std::pair<std::string, std::string>> disabled_model_entries(const json::Value& models) {
  // A bare array is taken as the list itself; an object must carry it under "items".
  const json::Value* items = models.is_array() ? &models : member_of(models, "items");
  std::vector<std::pair<std::string, std::string>> disabled;
  if (!items || !items->is_array()) return disabled;
  for (const auto& item : *items) {
    const json::Value* flag = member_of(item, "disabled");
    // Only a JSON true counts; the text "true" or the number 1 leaves the model enabled.
    if (!flag || !flag->is_boolean() || !flag->get<bool>()) continue;
    std::string id = published_config::first_nonempty_string_field(item, {"id"});
    std::string name = published_config::first_nonempty_string_field(item, {"name", "displayName"});
    if (!id.empty() || !name.empty()) disabled.emplace_back(std::move(id), std::move(name));
  }
  return disabled;
}

bool remove_catalog_entries_by_id(std::vector<model::CatalogEntry>& entries, std::string_view id) {
  return std::erase_if(entries, [&](const model::CatalogEntry& entry) { return entry.id == id; }) > 0;
}

ConfigRoleBinding bind_config_role_models(const published_config::ResolvedConfig& config, SegmentConfig bindings) {
  const json::Value* roles = member_of(config.models, "roles");
  // Returns before the sync. A "roles" member that is present but not an object, such as null,
  // passes this test: the catalog is synced and the bindings stay as given.
  if (!roles) return {std::move(bindings), {}};

  std::vector<ConfigModelEntry> entries = published_config::config_model_specs(config);
  ensure_funded_planner_entry(entries, *roles);
  auto disabled = disabled_model_entries(config.models);
  sync_catalog(entries, disabled);
  // Read again after the sync, so the slots are decided on the entries just written.
  std::vector<model::CatalogEntry> catalog = model::load_model_catalog();

  std::vector<std::string> notes;
  for (RoleSlot slot : kSelectableSlots) {
    const json::Value* value = member_of(*roles, role_slot_name(slot));
    // An absent member keeps the binding the caller passed in, while a member that is not text
    // resets the slot to its default without a note.
    if (!value) continue;
    if (!value->is_string()) {
      set_role_binding(bindings, slot, embedded(std::string(role_default_model_id(slot))));
      continue;
    }
    SlotDecision decision = decide_slot(slot, value->get<std::string>(), entries, disabled, catalog);
    set_role_binding(bindings, slot, std::move(decision.binding));
    if (decision.note) notes.push_back(std::move(*decision.note));
  }
  return {std::move(bindings), std::move(notes)};
}

}  // namespace corvane::routing
