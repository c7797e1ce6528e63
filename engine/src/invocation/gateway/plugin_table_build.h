#pragma once
// Building the gateway's plugin table from the published configuration, once at boot: the
// definitions of the `plugins` domain (an object holding a `plugins` list, or the list
// itself) that parse and are enabled, in entry order, then the gates compiled from the
// approval rules, filed by `plugin_table_insert` and run by the attached-plugin runner. The
// same step rebuilds the gateway's evaluator chain from the configuration's gatewayPolicies,
// since both come from one configuration. Never fails: bad entries are skipped with their own
// warnings, a domain of the wrong type gives no plugins with one warning.

#include <memory>

#include "invocation/plugins/configured_plugin_table.h"
#include "invocation/plugins/plugin_def.h"
#include "core/json.h"

namespace corvane::published_config {
struct ResolvedConfig;
}

namespace corvane::invocation::gateway {

class GlobalGateway;

// The enabled definitions of a `plugins` domain value, in entry order. A boolean, number or
// string domain logs "plugins: domain is not an object/array; no plugins attached".
std::vector<plugins::PluginDef> plugin_defs_from_domain(const json::Value& domain);

// The configured table: the domain's definitions, then the approval gates, filed in running
// order over `runner` (the attached-plugin runner when null).
std::shared_ptr<const plugins::ConfiguredPluginTable> plugin_table_from_config(
    const published_config::ResolvedConfig& config, std::shared_ptr<const plugins::PluginRunner> runner = nullptr);

// Installs the configured table in `gateway`, then the evaluator chain of the configuration's
// gatewayPolicies (through the gateway's own rebuild).
void build_plugin_table_from_config(GlobalGateway& gateway, const published_config::ResolvedConfig& config);

}  // namespace corvane::invocation::gateway
