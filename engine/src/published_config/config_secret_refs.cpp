#include "published_config/config_secret_refs.h"

#include <string>
#include <vector>

#include "secrets/env_vault.h"
#include "secrets/secret_resolver.h"

namespace corvane::published_config {
namespace {

// Clears the thread's vault scope however the walk ends.
class VaultScopeGuard {
 public:
  explicit VaultScopeGuard(std::string scope) { secrets::set_current_vault_scope(std::move(scope)); }
  ~VaultScopeGuard() { secrets::clear_current_vault_scope(); }
  VaultScopeGuard(const VaultScopeGuard&) = delete;
  VaultScopeGuard& operator=(const VaultScopeGuard&) = delete;
};

void resolve_entry(json::Value& entry) {
  std::vector<std::string> missing;
  secrets::resolve_secret_refs_in_json(entry, missing);
  if (!missing.empty() && entry.is_object()) entry["disabled"] = true;
}

void resolve_entry_list(json::Value* list) {
  if (!list) return;
  for (auto& entry : *list) resolve_entry(entry);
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
  VaultScopeGuard scope(config.config_id);
  resolve_entry_list(array_or_member_array(config.models, "items"));
  resolve_entries_or_single(config.mcp_servers);
  resolve_entries_or_single(config.cells);
  resolve_entry_list(array_or_member_array(config.plugins, "plugins"));
}

}  // namespace corvane::published_config
