#pragma once
// Which role bindings, execution flow and model client a turn uses. Turns on the default
// configuration (the one applied at boot), and every turn while CORVANE_SESSION_ROUTING is
// exactly "0", use the boot's shared client and nothing else. A turn on another configuration
// uses that configuration's role bindings and flow: the first turn on it fetches the
// configuration (pulling its secrets into the vault), binds its role selections and reads its
// flow; both are cached under "{config id}@{version}" so later turns fetch nothing. A turn
// with bindings gets its own copy of the routing client with those bindings.
//
// `ScopeCaches` is shared by all turns; each cache has its own mutex, held for one lookup or
// insert only (fetches run outside both). Two first turns on one configuration may both fetch;
// the later insert wins. Entries are replaced, never removed.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "flow/execution_flow.h"
#include "published_config/config_document.h"
#include "published_config/state/state_key.h"
#include "routing/role_bindings.h"

namespace corvane::llm {
class ModelClient;
}

namespace corvane::serve::turn {

// `CORVANE_SESSION_ROUTING`, a default-on switch read at every turn: "0" gives every turn the
// shared model client.
bool session_routing_on();

// Where the configurations of other turns come from. Both functions may be called from any
// turn's thread at once.
struct ConfigSource {
  // The published configuration of an id; none when it cannot be had (not reported).
  std::function<std::optional<published_config::ResolvedConfig>(const std::string& config_id)> fetch;
  // Pulls the configuration's secrets into the vault; failures are silent.
  std::function<void(const std::string& config_id)> pull_secrets;
};

// The product API: the configuration is fetched directly, never through `config-cache.json`,
// which holds the default configuration for everything that reads "the cached configuration".
ConfigSource published_config_source();

class ScopeCaches {
 public:
  std::optional<routing::SegmentConfig> bindings(const std::string& scope_key) const;
  std::optional<flow::ExecutionFlow> flow(const std::string& scope_key) const;
  void store_bindings(const std::string& scope_key, routing::SegmentConfig bindings);
  void store_flow(const std::string& scope_key, flow::ExecutionFlow flow);

 private:
  mutable std::mutex bindings_mutex_;
  std::map<std::string, routing::SegmentConfig, std::less<>> bindings_;  // guarded by bindings_mutex_
  mutable std::mutex flow_mutex_;
  std::map<std::string, flow::ExecutionFlow, std::less<>> flows_;  // guarded by flow_mutex_
};

struct TurnScopeResolution {
  std::optional<routing::SegmentConfig> bindings;
  std::optional<flow::ExecutionFlow> flow;
  std::shared_ptr<const llm::ModelClient> client;
};

// "{config id}@{version}".
std::string scope_key_of(const published_config::state::ConfigStateKey& key);

// `key` is the turn's bundle key; `config_id` the configuration id as the turn named it (what
// is fetched, before the key made it a safe path component).
TurnScopeResolution resolve_turn_scope(const std::string& config_id, const published_config::state::ConfigStateKey& key,
                                       const published_config::state::ConfigStateKey& default_key,
                                       const std::shared_ptr<const llm::ModelClient>& shared_client,
                                       ScopeCaches& caches, const ConfigSource& source);

}  // namespace corvane::serve::turn
