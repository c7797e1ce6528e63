/*
 * Replaces `${NAME}` references inside a resolved configuration with values from the environment
 * or the vault. The walk starts in `collect_config_secret_refs`, which sets the thread's vault
 * scope, then goes entry by entry and string by string through the JSON, editing it in place. An
 * entry object with an unresolved reference is marked disabled, and the other entries are still
 * resolved.
 */
#include "cli/secret_resolver.h"

#include "cli/env_vault/env_vault.h"
#include "cli/session_scope.h"
#include "core/seams.h"
#include "core/unicode_text.h"

namespace corvane::cli {
namespace {

constexpr std::string_view kReservedPrefix = "CORVANE_";

// The environment first (an empty value counts and stops the lookup), then the vault.
std::optional<std::string> lookup_secret(const std::string& name) {
  // Reserved names are refused before either source is asked, so a configuration that refers to
  // `CORVANE_KEY` gets a missing secret, not the engine's account key.
  if (is_reserved_secret_name(name)) return std::nullopt;
  // An environment value that is not valid UTF-8 is passed over and the vault is asked instead.
  if (auto value = env_get(name); value && is_valid_utf8(*value)) return value;
  return env_vault::lookup_vault_secret(name);
}

// Clears the thread's vault scope however the walk ends.
class VaultScopeGuard {
 public:
  explicit VaultScopeGuard(std::string scope) { env_vault::set_current_vault_scope(std::move(scope)); }
  ~VaultScopeGuard() { env_vault::clear_current_vault_scope(); }
  VaultScopeGuard(const VaultScopeGuard&) = delete;
  VaultScopeGuard& operator=(const VaultScopeGuard&) = delete;
};

// Missing names are gathered over the whole entry first, so one unresolved string deep inside
// disables all of it. An entry that is not an object has nowhere to carry the flag and is left as
// it is.
void resolve_entry(json::Value& entry) {
  std::vector<std::string> missing;
  resolve_secret_refs_in_json(entry, missing);
  if (!missing.empty() && entry.is_object()) entry["disabled"] = true;
}

void resolve_entry_list(json::Value* list) {
  if (!list) return;
  for (auto& entry : *list) resolve_entry(entry);
}

// The pointer leads into `value` itself, so resolving through it changes the configuration; null
// means there is no list to walk.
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

bool is_reserved_secret_name(std::string_view name) { return name.substr(0, kReservedPrefix.size()) == kReservedPrefix; }

// A cheap test that spares strings without a reference from being rebuilt. In `$${A}` the dollar
// before `${` marks an escape, so it does not count.
bool contains_secret_ref(std::string_view text) {
  size_t from = 0;
  while (true) {
    size_t open = text.find("${", from);
    if (open == std::string_view::npos) return false;
    if (open > 0 && text[open - 1] == '$') {
      from = open + 2;
      continue;
    }
    size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) return false;
    if (env_vault::is_valid_secret_name(text.substr(open + 2, close - open - 2))) return true;
    from = close + 1;
  }
}

InterpolationResult interpolate_secret_refs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '$') {
      out += '$';
      i += 2;
      continue;
    }
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      size_t close = text.find('}', i + 2);
      std::string_view name =
          close == std::string_view::npos ? std::string_view() : text.substr(i + 2, close - i - 2);
      // Without a closing brace or a valid name the dollar is ordinary text; only it is consumed,
      // and the scan goes on at the brace.
      if (close == std::string_view::npos || !env_vault::is_valid_secret_name(name)) {
        out += '$';
        ++i;
        continue;
      }
      std::string key(name);
      auto value = lookup_secret(key);
      if (value) register_scoped_secret(key, *value);
      // An empty value counts as missing, and the first missing name ends the string, so later
      // references in it are not looked up.
      if (!value || value->empty()) return MissingSecret{std::move(key)};
      out += *value;
      i = close + 1;
      continue;
    }
    out += text[i];
    ++i;
  }
  return out;
}

void resolve_secret_refs_in_json(json::Value& value, std::vector<std::string>& missing) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (!contains_secret_ref(text)) return;
    auto result = interpolate_secret_refs(text);
    if (auto* substituted = std::get_if<std::string>(&result)) {
      value = std::move(*substituted);
    } else {
      // The string keeps its reference text, since interpolation works on a separate copy.
      missing.push_back(std::get<MissingSecret>(result).name);
    }
    return;
  }
  if (value.is_array() || value.is_object()) {
    for (auto& element : value) resolve_secret_refs_in_json(element, missing);
  }
}

void collect_config_secret_refs(config_resolver::ResolvedConfig& config) {
  // Must come before the four walks: the vault lookup is given only a name and depends on the
  // scope set here.
  VaultScopeGuard scope(config.config_id);
  resolve_entry_list(array_or_member_array(config.models, "items"));
  resolve_entries_or_single(config.mcp_servers);
  resolve_entries_or_single(config.cells);
  resolve_entry_list(array_or_member_array(config.plugins, "plugins"));
}

std::vector<std::string> resolved_secret_values() { return {}; }

}  // namespace corvane::cli
