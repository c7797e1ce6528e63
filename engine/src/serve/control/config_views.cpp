/*
 * Answers control commands that show the current configuration, the placeholders of a
 * configuration and the warm-up status. Each reply reads the cached published configuration anew
 * and keeps no state between calls. The results carry a text, an optional JSON document and a
 * success flag; json_reply builds the form with an empty text. Having no configuration is a normal
 * answer here, while a missing argument is a failure.
 */
#include "serve/control/config_views.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/unicode_text.h"
#include "link/status_hub.h"
#include "model/catalog/warmup_ledger.h"
#include "published_config/current_config.h"
#include "published_config/state/state_key.h"
#include "secrets/env_vault.h"
#include "serve/warmup/warmup_models.h"
#include "serve/warmup/warmup_status.h"

namespace corvane::serve::control {
namespace {

link::ControlOutcome json_reply(const json::Value& document) { return {std::string(), json::to_compact(document), true}; }

// All or nothing: a single element that is not a string empties the whole result, while a value
// that is not an array gives no names at all.
std::vector<std::string> required_placeholders(const published_config::ResolvedConfig& config) {
  std::vector<std::string> names;
  const auto& list = config.required_placeholders;
  if (!list.is_array()) return names;
  for (const auto& element : list) {
    if (!element.is_string()) return {};
    names.push_back(element.get<std::string>());
  }
  return names;
}

// The environment wins over the vault, and an empty variable counts as unset. A name that is empty
// in the environment but listed in the vault is reported as set, with source "vault".
json::Value placeholder_entry(const std::string& name, bool required, const std::vector<std::string>& vault) {
  auto value = env_get(name);
  const bool in_env = value && !value->empty();
  const bool in_vault = std::find(vault.begin(), vault.end(), name) != vault.end();
  return json::Value{{"name", name},
                     {"required", required},
                     {"set", in_env || in_vault},
                     {"source", in_env ? "env" : in_vault ? "vault" : ""}};
}

json::Value warmup_fallback_document() {
  return json::Value{{"available", false}, {"ready", 0},  {"reason", "no config resolved"},
                     {"resources", json::Value::array()}, {"total", 0}};
}

}  // namespace

// Accepts two shapes, an object with an "items" array or a bare array. Anything else gives an
// empty array, so callers can pass a section that was never filled in.
json::Value selection_names(const json::Value& section) {
  const json::Value* list = nullptr;
  if (const json::Value* items = json::member(section, "items"); items && items->is_array()) {
    list = items;
  } else if (section.is_array()) {
    list = &section;
  }
  json::Value names = json::Value::array();
  if (!list) return names;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    // The first field present decides, even if its value is unusable. {"displayName": "A", "id":
    // "a"} gives "A", while {"name": 5, "id": "a"} gives nothing, because the search stops at
    // name.
    for (const char* field : {"name", "displayName", "id"}) {
      const json::Value* value = json::member(element, field);
      if (!value) continue;
      if (value->is_string()) names.push_back(*value);
      break;
    }
  }
  return names;
}

// Roles are passed on as published, while the other sections are cut down to their names. Without
// a usable default template the field is an empty string and is not left out.
json::Value config_view_json(const published_config::ResolvedConfig& config) {
  json::Value roles = json::Value::object();
  if (const json::Value* published = json::member(config.models, "roles")) roles = *published;
  std::string default_template;
  if (const json::Value* value = json::member(config.templates, "default"); value && value->is_string()) {
    default_template = value->get<std::string>();
  }
  return json::Value{{"configId", config.config_id},
                     {"version", config.version},
                     {"roles", std::move(roles)},
                     {"models", selection_names(config.models)},
                     {"templates", {{"default", default_template}, {"items", selection_names(config.templates)}}},
                     {"agents", selection_names(config.agents)},
                     {"skills", selection_names(config.skills)},
                     {"cells", selection_names(config.cells)},
                     {"connectors", selection_names(config.connectors)},
                     {"mcpServers", selection_names(config.mcp_servers)},
                     {"memoryEnabled", config.memory_enabled}};
}

link::ControlOutcome config_view_reply() {
  auto cached = published_config::current_published_config();
  if (!cached) return {"config: none resolved yet (resolved per session at boot)", std::nullopt, true};
  const auto& config = *cached;
  return {fmt::format("config {} v{}", config.config_id, config.version), json::to_compact(config_view_json(config)),
          true};
}

link::ControlOutcome env_list_reply(std::string_view arg) {
  const std::string config_id(trim_unicode(arg));
  if (config_id.empty()) return {"env-list: usage <configId>", std::nullopt, false};
  std::vector<std::string> names;
  // Required names are known only for the configuration that is current. For another id the reply
  // lists just the names in its vault.
  if (auto cached = published_config::current_published_config(); cached && cached->config_id == config_id) {
    names = required_placeholders(*cached);
  }
  // Taken before the vault names are appended, because the position in the list is what marks an
  // entry as required. With required A and B and a vault holding B and C, the list is A, B, C and
  // only C is not required.
  const std::size_t required_count = names.size();
  const auto vault = secrets::list_env_vault_names(config_id);
  for (const auto& name : vault) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  json::Value entries = json::Value::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    entries.push_back(placeholder_entry(names[i], i < required_count, vault));
  }
  return json_reply({{"config", config_id}, {"placeholders", std::move(entries)}});
}

link::ControlOutcome warmup_reply() {
  auto cached = published_config::current_published_config();
  if (!cached) {
    // Without a cached configuration, the last published status is sent again word for word, but
    // only if it parses as an object with a string "gate"; otherwise the fixed fallback document
    // is the answer.
    if (auto last = link::engine_status_hub().last()) {
      if (auto status = json::parse(*last); status && status->is_object()) {
        if (const json::Value* gate = json::member(*status, "gate"); gate && gate->is_string()) {
          return {std::string(), *last, true};
        }
      }
    }
    return json_reply(warmup_fallback_document());
  }
  const auto& config = *cached;
  const auto key = published_config::state::config_state_key(config.config_id, config.version);
  const auto items = warmup::collect_warmup_items(config);
  // Rebuilt from the stored ledger of this exact version, so the reply does not depend on a status
  // having been published before.
  return json_reply(warmup::build_warmup_status(key, model::load_warmup_ledger(key), items));
}

}  // namespace corvane::serve::control
