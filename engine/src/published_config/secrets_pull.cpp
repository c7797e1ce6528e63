#include "published_config/secrets_pull.h"

#include <fmt/format.h>

#include "account/session_store.h"
#include "published_config/config_fetch.h"
#include "secrets/env_vault.h"
#include "secrets/session_scope.h"
#include "core/json.h"
#include "core/unicode_text.h"
#include "net/http_client.h"

namespace corvane::published_config {

Result<std::map<std::string, std::string>> parse_secrets_response(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail(json::invalid_type(*parsed, "struct SecretsResponse"));
  std::map<std::string, std::string> secrets;
  auto values = parsed->find("values");
  if (values == parsed->end()) return secrets;
  if (!values->is_object()) return fail(json::invalid_type(*values, "a map"));
  for (const auto& [name, value] : values->items()) {
    if (!value.is_string()) return fail(json::invalid_type(value, "a string"));
    secrets.emplace(name, value.get<std::string>());
  }
  return secrets;
}

std::string secrets_pull_url(std::string_view base, std::string_view config_key) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // The key is a path component: encoded, it cannot climb out of the configuration's route
  // or add a query of its own.
  return fmt::format("{}/v1/configs/{}/secrets?for=engine", base, url_encode_component(config_key));
}

bool pull_config_secrets(std::string_view config_key, std::stop_token stop) {
  if (trim_unicode(config_key).empty()) return false;
  auto auth = account::resolve_auth_header();
  if (!auth) return false;
  net::HttpRequest request;
  request.url = secrets_pull_url(published_config::config_api_base(), config_key);
  request.headers = {*auth, {"Accept", "application/json"}};
  request.timeout = kSecretsPullTimeout;
  auto response = net::HttpClient().send(request, stop);
  if (!response || response->status < 200 || response->status > 299) return false;
  auto secrets = parse_secrets_response(response->body);
  if (!secrets) return false;
  for (const auto& [name, value] : *secrets) {
    if (corvane::secrets::is_valid_secret_name(name) && !value.empty()) corvane::secrets::register_scoped_secret(fmt::format("vault:{}", name), value);
  }
  return corvane::secrets::store_env_vault_secrets(config_key, *secrets).has_value();
}

}  // namespace corvane::published_config
