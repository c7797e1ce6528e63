#pragma once
// Where the product's API is and how the engine trusts it: the base URL, the one shared HTTP
// client for API traffic (with an optional extra root and mutual-TLS identity), the seal
// keys of API traffic, and the production boot guards.
//
// Settings are environment variables; a variable that is unset, empty or not UTF-8 counts as
// unset, and values are used exactly as set:
//   CORVANE_API_URL           the API base URL (default `kDefaultApiEndpoint`)
//   CORVANE_API_CA            a PEM root trusted beside the system roots
//   CORVANE_MTLS_CLIENT_CERT  PEM client certificate (chain) for mutual TLS
//   CORVANE_MTLS_CLIENT_KEY   its PEM private key (both or neither)
//   CORVANE_API_SEAL_PUB      the API's pinned seal public key (base64 of 32 bytes)
//   CORVANE_DEV_SEAL_SECRET   the development seal secret (default `kDefaultDevSealSecret`)
//   CORVANE_ENV               "production" selects production mode
//
// Without a pinned key the engine falls back to the development key, derived from the
// development seal secret, which every development API server shares. That key is trusted
// only outside production mode: in production nothing is trusted without a pinned key, so
// sealing fails closed.
//
// The client and the seal keys are built once, on first use, by exactly one caller while
// concurrent first callers wait; afterwards they are read-only and shared by every thread.
// The base URL and production mode are read afresh on every call.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace corvane::account {

inline constexpr std::string_view kDefaultApiEndpoint = "https://api.corvane.dev";
// Development only; shared with the development API server, never trusted in production.
inline constexpr std::string_view kDefaultDevSealSecret = "corvane-development-only-seal-keys-v1";
inline constexpr std::string_view kDevSealLabel = "corvane-dev-api-seal-pair-v1";

// `CORVANE_ENV` is exactly "production" (no trimming, case-sensitive); a set value other than
// that and "development" is said once and means development.
bool is_production_mode();

// `CORVANE_API_URL` unchanged (a trailing slash stays), else the default endpoint.
std::string api_base_url();

// The base of the configuration API (and of the account's other product calls):
// `CORVANE_CONFIG_API`, else `CORVANE_API_URL` (each when set and not empty, unchanged), else
// the default endpoint. Callers strip trailing slashes when they append a path.
std::string config_api_base();

// The shared API client; every call returns a copy of the same client. A root or identity
// that cannot be loaded is left out with a warning on standard error (an unreadable
// identity file silently), so the engine still starts against the system roots.
net::HttpClient api_http_client();

struct ApiSealKeys {
  std::string engine_secret;    // this process's X25519 secret for API sealing (base64)
  std::string engine_public;    // its public key, sent as "X-Corvane-Engine-Pub"
  std::string api_seal_public;  // the API key the engine seals to: pinned, or the dev key's public half
  bool development_key = false; // `api_seal_public` is the development key

  // The API key to seal to and accept answers from now: `api_seal_public`, or "" for the
  // development key in production mode.
  std::string trusted_api_public() const;
};

// Built on first use: a fresh engine pair per process (never written anywhere), and the
// pinned or development API key. Falling back to the development key against an API whose
// host is not loopback warns once; a pinned key that is not a
// usable X25519 key warns once outside production (the boot guards refuse it in production).
std::shared_ptr<const ApiSealKeys> api_seal_keys();

// True when `key` is the standard base64 of 32 bytes that make a usable X25519 public key.
bool is_usable_seal_public_key(std::string_view key);

// Nothing in development mode. In production, every problem of: no pinned seal key (C-3), a
// pinned key that is not a usable key (C-3), an API base not starting "https://" (H-6); the
// error is "refusing to boot in production: [\"…\", \"…\"]".
std::optional<std::string> check_production_boot_guards(std::string_view api_base);

// Problems in list notation: ["a", "b"], each JSON-escaped.
std::string format_problem_list(const std::vector<std::string>& problems);

// Test seam: forgets the built client and seal keys on construction and again on
// destruction, so the next use rebuilds them from the environment. Copies handed out
// earlier stay valid.
class ScopedApiEndpointReset {
 public:
  ScopedApiEndpointReset();
  ~ScopedApiEndpointReset();
  ScopedApiEndpointReset(const ScopedApiEndpointReset&) = delete;
  ScopedApiEndpointReset& operator=(const ScopedApiEndpointReset&) = delete;
};

}  // namespace corvane::account
