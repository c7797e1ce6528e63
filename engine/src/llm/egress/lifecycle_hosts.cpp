#include "llm/egress/lifecycle_hosts.h"

#include <mutex>
#include <set>
#include <shared_mutex>

#include "net_guard/host_key.h"

namespace corvane::llm::egress {

namespace {

// A registry that owns its entries and changes while the engine runs (a model server started
// or stopped), not a value installed once at boot, so it keeps its own lock.
struct HostSet {
  std::shared_mutex lock;
  // ---- guarded by lock ----
  std::set<std::string, std::less<>> hosts;
};

HostSet& host_set() {
  static HostSet set;
  return set;
}

}  // namespace

std::string lifecycle_host_key(std::string_view url) { return net_guard::url_host_port(url).value_or(std::string()); }

void register_lifecycle_managed_host(std::string_view url) {
  auto key = lifecycle_host_key(url);
  if (key.empty()) return;
  std::unique_lock lock(host_set().lock);
  host_set().hosts.insert(std::move(key));
}

void unregister_lifecycle_managed_host(std::string_view url) {
  auto key = lifecycle_host_key(url);
  std::unique_lock lock(host_set().lock);
  host_set().hosts.erase(key);
}

bool is_lifecycle_managed_host(std::string_view url) {
  auto key = lifecycle_host_key(url);
  if (key.empty()) return false;
  std::shared_lock lock(host_set().lock);
  return host_set().hosts.contains(key);
}

}  // namespace corvane::llm::egress
