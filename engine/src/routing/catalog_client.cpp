/*
 * Turns one catalog entry into a model client in two stages: it first opens the stored key, then
 * picks the client by the entry's provider. Ollama, command-line and relay entries return early,
 * and whatever remains becomes a cloud client.
 */
#include "routing/catalog_client.h"

#include <fmt/format.h>

#include "llm/cloud/adapter.h"
#include "llm/cloud/cloud_vendor.h"
#include "llm/external_cli/external_cli_client.h"
#include "llm/ollama/ollama_client.h"
#include "llm/relay/relay_client.h"
#include "secrets/session_scope.h"
#include "secrets/vault_key.h"

namespace corvane::routing {

Result<std::shared_ptr<const llm::ModelClient>> build_catalog_client(const model::CatalogEntry& entry,
                                                                     std::string_view vault_key) {
  std::string api_key;
  // This runs for each provider, so a stored key that does not open fails even an Ollama entry,
  // whose client takes no key.
  if (entry.api_key_enc) {
    auto opened = secrets::decrypt_vault_secret(vault_key, *entry.api_key_enc);
    if (!opened) return fail(opened.error());
    api_key = std::move(*opened);
    // Registration comes before the key is moved into the cloud settings, which would leave
    // nothing to register.
    if (!api_key.empty()) secrets::register_scoped_secret(fmt::format("catalog:{}", entry.name), api_key);
  }

  const auto& provider = entry.provider;
  if (provider.is<model::Provider::Ollama>()) {
    return std::make_shared<const llm::ollama::OllamaClient>(entry.base_url);
  }
  if (const auto* cli = std::get_if<model::Provider::ExternalCli>(&provider.variant)) {
    return std::make_shared<const llm::external_cli::ExternalCliClient>(cli->binary, cli->args, entry.model,
                                                                        entry.context_tokens);
  }
  if (provider.is<model::Provider::PlatformFunded>()) {
    return std::make_shared<const llm::relay::RelayClient>(entry.base_url, entry.model);
  }
  llm::cloud::CloudClientSettings settings;
  settings.api_key = std::move(api_key);
  settings.base_url = entry.base_url;
  settings.auth_header = entry.auth_header;
  // An entry of another kind that gets this far keeps the settings' default vendor.
  if (const auto* cloud = std::get_if<model::Provider::Cloud>(&provider.variant)) {
    settings.vendor = llm::cloud::parse_cloud_vendor(cloud->vendor);
  }
  return std::make_shared<const llm::cloud::CloudClient>(std::move(settings));
}

}  // namespace corvane::routing
