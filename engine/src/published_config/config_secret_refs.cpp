#include "published_config/config_secret_refs.h"

#include <string>
#include <utility>
#include <vector>

#include "secrets/env_vault.h"
#include "secrets/secret_resolver.h"

namespace corvane::published_config {
namespace {

void resolve_entry(json::Value& entry) {
  std::vector<std::string> missing;
  secrets::resolve_secret_refs_in_json(entry, missing);
  if (!missing.empty() && entry.is_object()) entry["disabled"] = true;
}

void resolve_entry_list(json::Value* list) {
  if (!list) return;
  for (auto& entry : *list) resolve_entry(entry);
}

// The credential of a model entry's source or spec: its member "credential", or the position
// the record's array form gives it.
json::Value* credential_slot(json::Value& record, size_t array_position) {
  if (record.is_object()) {
    auto it = record.find("credential");
    return it == record.end() ? nullptr : &*it;
  }
  if (record.is_array() && record.size() > array_position) return &record[array_position];
  return nullptr;
}

// A model source's or spec's credential names the variable that holds a hub token, read when
// the weights are fetched: substituted here, the token itself would be taken for a variable
// name and printed in the error of a failed fetch. It stays as written, and a reference to an
// unset variable does not switch the entry off.
void resolve_model_entry(json::Value& entry) {
  std::vector<std::pair<json::Value*, json::Value>> held;
  if (entry.is_object()) {
    for (const auto& [member, position] : {std::pair<const char*, size_t>{"source", 7}, {"spec", 8}}) {
      auto record = entry.find(member);
      if (record == entry.end()) continue;
      if (json::Value* slot = credential_slot(*record, position)) held.emplace_back(slot, std::exchange(*slot, nullptr));
    }
  }
  resolve_entry(entry);
  for (auto& [slot, value] : held) *slot = std::move(value);
}

json::Value* array_or_member_array(json::Value& value, const char* member) {
  if (value.is_array()) return &value;
  if (value.is_object()) {
    if (auto it = value.find(member); it != value.end() && it->is_array()) return &*it;
  }
  return nullptr;
}

void resolve_entries_or_single(json::Value& value) {
  if (value.is_array()) {
    resolve_entry_list(&value);
  } else {
    resolve_entry(value);
  }
}

}  // namespace

void collect_config_secret_refs(ResolvedConfig& config) {
  secrets::CurrentVaultScope scope(config.config_id);
  if (json::Value* models = array_or_member_array(config.models, "items")) {
    for (auto& entry : *models) resolve_model_entry(entry);
  }
  resolve_entries_or_single(config.mcp_servers);
  resolve_entries_or_single(config.cells);
  resolve_entry_list(array_or_member_array(config.plugins, "plugins"));
}

}  // namespace corvane::published_config
