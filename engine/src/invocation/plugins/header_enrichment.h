#pragma once
// Secret references in plugin settings and plugin-contributed headers. A definition names its
// signing secret and credential, and an enrich plugin a secret header value, by a reference
// "${NAME}" instead of the value; the value is read from the engine's environment only when
// it is used and is registered in the current session scope, so every later redaction in that
// scope hides it. Names in the engine's own "CORVANE_" namespace never resolve (the same rule
// as the configuration's secret references), so a published definition cannot send the
// account key or another engine setting to an endpoint it chose.
//
// Stateless; safe from any thread (registration goes through the session scope's own lock).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvane::invocation::plugins {

inline constexpr std::string_view kSigningSecretSource = "plugin-signing-secret";
inline constexpr std::string_view kCredentialSource = "plugin-credential";
inline constexpr std::string_view kEnrichHeaderSource = "plugin-enrich-header";

// The value of the variable that `text` references, or none: `text` trimmed must begin "${",
// end "}" and be at least three characters long; the name between them is taken exactly. None
// as well for a reserved, unset, empty or non-UTF-8 variable, or a name the environment cannot
// hold (a NUL or "="). A value is registered under `source` before it is returned (values of
// 7 bytes or fewer are too short to register and are still returned). Logs nothing.
std::optional<std::string> resolve_secret_reference(std::string_view text, std::string_view source);

// The headers to install on an invocation from those its plugins built: a string value that
// begins (after leading white space) with "${" is resolved as a reference, and the header is
// left out when it does not resolve; every other value is copied unchanged. Never fails.
std::map<std::string, json::Value> apply_enrich_plugin_headers(const std::map<std::string, json::Value>& headers);

}  // namespace corvane::invocation::plugins
