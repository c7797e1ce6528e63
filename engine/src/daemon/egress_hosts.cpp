/*
 * Builds host keys from the environment and the model catalog, joining them in one set that sorts
 * them and drops duplicates.
 */
#include "daemon/egress_hosts.h"

#include <set>

#include "account/api_endpoint.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "model/catalog/model_catalog.h"
#include "net_guard/host_key.h"

namespace corvane::daemon {

std::string daemon_api_base() {
  auto value = env_setting("CORVANE_API_BASE");
  if (!value) value = env_setting("CORVANE_API_URL");
  if (value) {
    // A chosen value that makes no key goes straight to the built-in origin: a malformed
    // CORVANE_API_BASE does not bring CORVANE_API_URL into play.
    if (auto key = net_guard::normalize_egress_host(*value)) return *key;
  }
  return net_guard::normalize_egress_host(account::kDefaultApiEndpoint).value_or(std::string());
}

std::vector<std::string> default_egress_allowlist() {
  std::set<std::string> keys{daemon_api_base()};
  for (const auto& entry : model::load_model_catalog()) {
    if (entry.provider.is<model::Provider::ExternalCli>()) continue;
    if (entry.provider.is<model::Provider::Ollama>() && trim_unicode(entry.base_url).empty()) {
      keys.insert(kDefaultOllamaHosts.begin(), kDefaultOllamaHosts.end());
      continue;
    }
    // An entry whose base URL makes no key adds nothing, and the others still count.
    if (auto key = net_guard::normalize_egress_host(entry.base_url)) keys.insert(std::move(*key));
  }
  return {keys.begin(), keys.end()};
}

}  // namespace corvane::daemon
