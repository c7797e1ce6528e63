#pragma once
// Hub tokens of model sources. A source or spec names its token by a reference to an
// environment variable ("${HF_TOKEN}", "$HF_TOKEN" or "HF_TOKEN"), never by the token itself:
// the reference travels in configurations, ledgers and error texts, the value only in the
// "Authorization" header of a registry request. Stateless; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "model/registry/registry_error.h"

namespace corvane::model::registry {

// The variable a reference names: trimmed, "${NAME}" unwrapped (when longer than "${"), else
// one leading "$" dropped, then trimmed again. "${}" names the empty variable.
std::string credential_env_name(std::string_view reference);

// The value of the variable the reference names, exactly as set (not trimmed), registered
// with the session's secret scope so that it is redacted wherever it shows up.
// `CredentialEnvMissing` with the variable's name when it is unset, not valid UTF-8 or blank,
// and for every name in the engine's own "CORVANE_" namespace: a published model entry must
// not be able to send the account key to a hub of its choosing.
RegistryResult<std::string> resolve_credential(std::string_view reference);

// The bearer token of a request: none when no credential is named, else `resolve_credential`.
RegistryResult<std::optional<std::string>> resolve_optional_credential(const std::optional<std::string>& reference);

}  // namespace corvane::model::registry
