/*
 * Turns published configuration into the plugin table a gateway runs. Enabled definitions are read
 * from the plugins domain, gates compiled from the approval rules are added behind them, and the
 * whole list is filed and bound to a runner. The last step installs that table and passes the
 * policies and selections of the same configuration to the gateway.
 */
#include "invocation/gateway/plugin_table_build.h"

#include "invocation/gateway/gateway.h"
#include "invocation/plugins/hitl_compile.h"
#include "published_config/config_document.h"
#include "core/status_line.h"

namespace corvane::invocation::gateway {

std::vector<plugins::PluginDef> plugin_defs_from_domain(const json::Value& domain) {
  const json::Value* entries = nullptr;
  if (domain.is_array()) {
    entries = &domain;
  } else if (domain.is_object()) {
    auto found = domain.find("plugins");
    // An object whose "plugins" is missing or not an array leaves `entries` null and gives an
    // empty list without a warning, as a null domain does.
    if (found != domain.end() && found->is_array()) entries = &*found;
  } else if (!domain.is_null()) {
    log_warn(plugins::kPluginTableLogTarget, "plugins: domain is not an object/array; no plugins attached");
  }
  std::vector<plugins::PluginDef> defs;
  if (entries == nullptr) return defs;
  for (const json::Value& entry : *entries) {
    auto def = plugins::parse_plugin_def(entry);
    if (def && def->enabled) defs.push_back(std::move(*def));
  }
  return defs;
}

std::shared_ptr<const plugins::ConfiguredPluginTable> plugin_table_from_config(
    const published_config::ResolvedConfig& config, std::shared_ptr<const plugins::PluginRunner> runner) {
  std::vector<plugins::PluginDef> defs = plugin_defs_from_domain(config.plugins);
  // Gates are appended after the domain's definitions, and filing receives them in that order.
  for (plugins::PluginDef& gate : plugins::compile_hitl_rules_to_plugins(plugins::parse_approval_rules(config))) {
    defs.push_back(std::move(gate));
  }
  plugins::PluginLists lists;
  plugins::plugin_table_insert(lists, std::move(defs));
  return std::make_shared<const plugins::ConfiguredPluginTable>(
      std::move(lists), runner ? std::move(runner) : plugins::attached_plugin_runner());
}

void build_plugin_table_from_config(GlobalGateway& gateway, const published_config::ResolvedConfig& config) {
  gateway.set_plugin_table(plugin_table_from_config(config));
  gateway.apply_gateway_policies(config.gateway_policies, config.selections);
}

}  // namespace corvane::invocation::gateway
