/*
 * Works out which models a configuration needs locally and lists them as warm-up items.
 * required_role_models asks slot_model for a candidate for each row of kSlots, and slot_model
 * settles on the bound entry, the built-in default or nothing. The store key is a model's identity
 * throughout: it drops duplicates, becomes the item's id and indexes the sources.
 * collect_warmup_items then appends the configuration's other items.
 */
#include "serve/warmup/warmup_models.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/unicode_text.h"
#include "model/role_models/builtin_model_source.h"
#include "model/builtin_role_models.h"
#include "model/role_slot.h"
#include "model/store/store_key.h"
#include "published_config/config_selection.h"
#include "published_config/model_entries.h"
#include "routing/role_bindings.h"
#include "serve/warmup/warmup_items.h"

namespace corvane::serve::warmup {
namespace {

using model::RoleSlot;
using published_config::ConfigModelEntry;
using published_config::ModelArtifactKind;
using published_config::ModelSource;
using published_config::ProviderClass;
using published_config::ResolvedConfig;

// Pairs a slot with the built-in role that supplies its default model. Slots sharing a role can
// ask for the same model, which required_role_models then keeps once.
struct SlotDefault {
  RoleSlot slot;
  std::string_view builtin_role;  // empty: no built-in model
};

// The slots a configuration warms, in the order that decides which slot keeps a duplicate.
constexpr std::array<SlotDefault, 11> kSlots = {{
    {RoleSlot::ComplexityAnalyzer, ""},
    {RoleSlot::Planner, "planner"},
    {RoleSlot::PlanOrchestrator, "coding"},
    {RoleSlot::Agent, "coding"},
    {RoleSlot::SubAgent, "coding"},
    {RoleSlot::Delegator, "coding"},
    {RoleSlot::SubDelegator, "coding"},
    {RoleSlot::Reviewer, "reviewer"},
    {RoleSlot::Summarizer, "summarization"},
    {RoleSlot::DocResearcher, "coding"},
    {RoleSlot::CodeResearcher, "coding"},
}};

// The configuration's binding of a slot: `models.roles.{slot}` when it is a string, trimmed.
std::optional<std::string> config_binding(const ResolvedConfig& config, std::string_view slot) {
  // The type is checked at each level before the lookup, so a document of another shape reads as
  // "not bound". A blank string still counts as bound: it yields an empty id, not nullopt, and
  // slot_model then skips its `roles.json` check.
  if (!config.models.is_object()) return std::nullopt;
  auto roles = config.models.find("roles");
  if (roles == config.models.end() || !roles->is_object()) return std::nullopt;
  auto bound = roles->find(std::string(slot));
  if (bound == roles->end() || !bound->is_string()) return std::nullopt;
  return std::string(trim_unicode(bound->get<std::string>()));
}

std::optional<RequiredModel> builtin_default(const SlotDefault& slot) {
  if (slot.builtin_role.empty()) return std::nullopt;
  const model::BuiltinRoleModel* row = model::default_local_model(slot.builtin_role);
  if (!row) return std::nullopt;
  return RequiredModel{model::builtin_model_source(*row), std::string(model::role_slot_name(slot.slot)),
                       std::string(row->role), true};
}

// An Ollama source with a non-blank ref is taken as it stands. Otherwise, also when the source is
// of another kind, one is built from the entry's own fields: identifier " llama3 " with a blank
// endpoint gives ref "llama3" and leaves ollama_url unset. With a blank identifier too, there is
// nothing to pull.
std::optional<RequiredModel> ollama_model(const ConfigModelEntry& entry, std::string_view slot) {
  if (entry.source && entry.source->kind == ModelArtifactKind::Ollama && !trim_unicode(entry.source->ref).empty()) {
    return RequiredModel{*entry.source, std::string(slot), "ollama", false};
  }
  std::string reference(trim_unicode(entry.model_identifier));
  if (reference.empty()) return std::nullopt;
  ModelSource source;
  source.kind = ModelArtifactKind::Ollama;
  source.ref = std::move(reference);
  std::string endpoint(trim_unicode(entry.endpoint_or_binary));
  if (!endpoint.empty()) source.ollama_url = std::move(endpoint);
  source.approx_size_gb = entry.approx_size_gb;
  return RequiredModel{std::move(source), std::string(slot), "ollama", false};
}

std::optional<RequiredModel> slot_model(const SlotDefault& slot, const ResolvedConfig& config,
                                        const std::vector<ConfigModelEntry>& entries,
                                        const routing::SegmentConfig& local_bindings) {
  const std::string_view name = model::role_slot_name(slot.slot);
  auto bound = config_binding(config, name);
  // The configuration's binding comes first, and `roles.json` is consulted only without one. What
  // counts there is a difference from the default segment configuration, so a file that merely
  // spells out the default binding still leads to the built-in model.
  if (!bound) {
    // A slot that `roles.json` binds elsewhere is served by that binding.
    if (local_bindings.binding(slot.slot) != routing::default_segment_config().binding(slot.slot)) return std::nullopt;
    return builtin_default(slot);
  }
  const ConfigModelEntry* entry = published_config::find_model_entry(entries, *bound);
  // An id that matches no entry does not drop the slot; it falls back to the built-in default, as
  // does a Local or Onnx entry without a source below.
  if (!entry) return builtin_default(slot);
  switch (published_config::parse_provider_type(entry->provider)) {
    case ProviderClass::Local:
    case ProviderClass::Onnx:
      if (!entry->source) return builtin_default(slot);
      // The source comes from the entry, but the role still comes from the slot's row, or is the
      // slot's name where that row has no built-in role.
      return RequiredModel{*entry->source, std::string(name),
                           slot.builtin_role.empty() ? std::string(name) : std::string(slot.builtin_role), true};
    case ProviderClass::Ollama:
      return ollama_model(*entry, name);
    default:
      return std::nullopt;
  }
}

// The ONNX core ships inside the engine: nothing to download.
bool is_builtin_onnx_core(const ModelSource& source) {
  // Decided by the form of the ref: an Onnx ref such as "name" counts as the built-in core, while
  // "org/name" stays in the list.
  return source.kind == ModelArtifactKind::Onnx && source.ref.find('/') == std::string::npos;
}

}  // namespace

std::vector<RequiredModel> required_role_models(const ResolvedConfig& config) {
  // Entries and local bindings are read once, before the loop, so one call resolves all slots
  // against the same state.
  const auto entries = published_config::config_model_specs(config);
  const auto local_bindings = routing::load_segment_config();
  std::vector<RequiredModel> out;
  std::vector<std::string> keys;
  for (const auto& slot : kSlots) {
    auto candidate = slot_model(slot, config, entries, local_bindings);
    if (!candidate || is_builtin_onnx_core(candidate->source)) continue;
    std::string key = model::model_store_key_for_spec(candidate->source);
    // The earliest slot keeps the model, along with its slot, role and required flag. When no slot
    // is bound, the seven "coding" rows leave at most one entry, under PlanOrchestrator.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    out.push_back(std::move(*candidate));
  }
  return out;
}

std::vector<model::WarmupItem> collect_model_warmup_items(const ResolvedConfig& config) {
  const std::string version = config.version.empty() ? "0" : config.version;
  std::vector<model::WarmupItem> items;
  for (const auto& required : required_role_models(config)) {
    model::WarmupItem item;
    // Made by the same key function as in index_model_specs_by_store_key, so an item's id finds
    // its source in that index.
    item.id = model::model_store_key_for_spec(required.source);
    item.version = version;
    item.detail = required.source.digest;
    item.required = required.required;
    item.origin = model::WarmupOrigin::Official;
    item.kind = model::CatalogItemKind::Model;
    items.push_back(std::move(item));
  }
  return items;
}

std::map<std::string, ModelSource> index_model_specs_by_store_key(const std::vector<RequiredModel>& models) {
  std::map<std::string, ModelSource> index;
  // Replacement matters only for lists built elsewhere, since required_role_models already returns
  // each key once.
  for (const auto& required : models) index[model::model_store_key_for_spec(required.source)] = required.source;
  return index;
}

std::vector<model::WarmupItem> collect_warmup_items(const published_config::ResolvedConfig& config) {
  std::vector<model::WarmupItem> items = collect_model_warmup_items(config);
  // The second list is a temporary that lives until the loop ends, so its items can be moved out.
  for (auto& item : collect_config_warmup_items(config)) items.push_back(std::move(item));
  return items;
}

}  // namespace corvane::serve::warmup
