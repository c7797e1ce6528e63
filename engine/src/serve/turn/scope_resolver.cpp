/*
 * Settles the bindings, flow and client of one turn. resolve_turn_scope looks up the first two in
 * ScopeCaches; a miss on either goes to the ConfigSource, and bindings_of and flow_of turn the
 * fetched configuration into values stored under the scope key. The bindings then decide the
 * client: turn_client runs on each turn that has them, so a cache hit saves the fetch but not the
 * copy. When nothing can be fetched and nothing is cached, the turn carries on with the shared
 * client.
 */
#include "serve/turn/scope_resolver.h"

#include <utility>
#include <variant>

#include "invocation/gateway/direct.h"
#include "published_config/config_fetch.h"
#include "published_config/config_selection.h"
#include "published_config/secrets_pull.h"
#include "routing/config_role_bindings.h"
#include "routing/routing_client.h"
#include "core/seams.h"

namespace corvane::serve::turn {

bool session_routing_on() { return env_switch_on("CORVANE_SESSION_ROUTING"); }

namespace {

using published_config::ResolvedConfig;

routing::SegmentConfig bindings_of(const ResolvedConfig& config) {
  routing::SegmentConfig bindings =
      routing::bind_config_role_models(config, routing::default_segment_config()).bindings;
  // Set after the role selections are bound, so a device-use model named by the configuration has
  // the last word on that slot.
  if (auto name = published_config::device_use_model_name(config)) {
    routing::set_role_binding(bindings, routing::RoleSlot::DeviceUse,
                              model::ModelRef{model::ModelRef::Catalog{*name, *name}});
  }
  return bindings;
}

flow::ExecutionFlow flow_of(const ResolvedConfig& config) {
  auto parsed = flow::parse_execution_flow(config.execution_flow);
  // Any other parse result falls back to the default flow. The caller caches that like a parsed
  // one, so later turns on the same key do not parse again.
  if (auto* flow = std::get_if<flow::ExecutionFlow>(&parsed)) return std::move(*flow);
  return flow::default_execution_flow();
}

// A copy of the routing client that routes by the turn's bindings, reachable by direct model
// routes while the turn holds it. A client that is not the routing gateway is used as it is.
std::shared_ptr<const llm::ModelClient> turn_client(const std::shared_ptr<const llm::ModelClient>& shared,
                                                    const routing::SegmentConfig& bindings) {
  auto gateway = std::dynamic_pointer_cast<const routing::RoutingClient>(shared);
  if (!gateway) return shared;
  // Other turns may be routing through the shared client at this moment, so the bindings go into a
  // copy, and they are set before the copy is registered.
  auto copy = std::make_shared<routing::RoutingClient>(*gateway);
  copy->turn_bindings = bindings;
  std::shared_ptr<const llm::ModelClient> client = std::move(copy);
  invocation::gateway::register_direct_client(client);
  return client;
}

}  // namespace

ConfigSource published_config_source() {
  ConfigSource source;
  source.fetch = [](const std::string& config_id) -> std::optional<ResolvedConfig> {
    auto fetched = published_config::fetch_published_config(config_id, std::nullopt, std::nullopt);
    if (!fetched) return std::nullopt;
    return std::move(fetched->first);
  };
  source.pull_secrets = [](const std::string& config_id) { published_config::pull_config_secrets(config_id); };
  return source;
}

std::optional<routing::SegmentConfig> ScopeCaches::bindings(const std::string& scope_key) const {
  std::lock_guard lock(bindings_mutex_);
  auto it = bindings_.find(scope_key);
  if (it == bindings_.end()) return std::nullopt;
  // Returned by value: the caller's copy stays valid after the lock is released, even if another
  // turn then replaces the entry.
  return it->second;
}

std::optional<flow::ExecutionFlow> ScopeCaches::flow(const std::string& scope_key) const {
  std::lock_guard lock(flow_mutex_);
  auto it = flows_.find(scope_key);
  if (it == flows_.end()) return std::nullopt;
  return it->second;
}

void ScopeCaches::store_bindings(const std::string& scope_key, routing::SegmentConfig bindings) {
  std::lock_guard lock(bindings_mutex_);
  bindings_.insert_or_assign(scope_key, std::move(bindings));
}

void ScopeCaches::store_flow(const std::string& scope_key, flow::ExecutionFlow flow) {
  std::lock_guard lock(flow_mutex_);
  flows_.insert_or_assign(scope_key, std::move(flow));
}

std::string scope_key_of(const published_config::state::ConfigStateKey& key) { return key.text(); }

TurnScopeResolution resolve_turn_scope(const std::string& config_id, const published_config::state::ConfigStateKey& key,
                                       const published_config::state::ConfigStateKey& default_key,
                                       const std::shared_ptr<const llm::ModelClient>& shared_client,
                                       ScopeCaches& caches, const ConfigSource& source) {
  TurnScopeResolution resolution;
  resolution.client = shared_client;
  // Bindings and flow stay empty on this path, and the caches are neither read nor written.
  if (key == default_key || !session_routing_on()) return resolution;

  std::string scope_key = scope_key_of(key);
  resolution.bindings = caches.bindings(scope_key);
  resolution.flow = caches.flow(scope_key);
  // The two lookups lock separately, so one can hit while the other misses. If turn A has stored
  // its bindings but not yet its flow, turn B finds the bindings, fetches for the flow alone and
  // keeps the bindings it found.
  if (!resolution.bindings || !resolution.flow) {
    std::optional<ResolvedConfig> config = source.fetch ? source.fetch(config_id) : std::nullopt;
    if (config && source.pull_secrets) source.pull_secrets(config_id);
    // A failed fetch stores nothing, so the next turn on this key tries again.
    if (config) {
      if (!resolution.bindings) {
        resolution.bindings = bindings_of(*config);
        caches.store_bindings(scope_key, *resolution.bindings);
      }
      if (!resolution.flow) {
        resolution.flow = flow_of(*config);
        caches.store_flow(scope_key, *resolution.flow);
      }
    }
  }
  if (resolution.bindings) resolution.client = turn_client(shared_client, *resolution.bindings);
  return resolution;
}

}  // namespace corvane::serve::turn
