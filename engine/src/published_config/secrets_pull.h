#pragma once
// Pulling a published configuration's secrets from the product's API into the local vault.
// The boot sequence runs it after resolving the configuration, the turn driver after fetching
// one. Every failure leaves the vault as it was and is not reported: the configuration then
// resolves its references from what the vault already holds. Each pulled value is registered
// as a secret of the current session scope, so redaction knows it from then on. Safe from any
// thread; it shares only the vault file, whose store replaces it whole.

#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::published_config {

inline constexpr std::chrono::seconds kSecretsPullTimeout{20};

// The "values" of a secrets answer (absent: empty); "values" given twice is an error.
Result<std::map<std::string, std::string>> parse_secrets_response(std::string_view text);

// "{base}/v1/configs/{config key, percent-encoded}/secrets?for=engine".
std::string secrets_pull_url(std::string_view base, std::string_view config_key);

// True when the API answered and the vault was updated for `config_key`.
bool pull_config_secrets(std::string_view config_key, std::stop_token stop = {});

}  // namespace corvane::published_config
