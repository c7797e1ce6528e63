#pragma once
// Registering the engine with the product's API under the account key, and the guards that
// the broker link applies to what registration returned. Registration runs at boot and again
// when the broker says the engine's session is no longer authenticated; each call is
// independent and may run on any thread.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "account/auth_error.h"

namespace corvane::account {

inline constexpr std::string_view kDefaultBrokerEndpoint = "https://broker.corvane.dev";
inline constexpr std::chrono::seconds kRegistrationTimeout{20};

struct EngineRegistration {
  std::string uid;            // the account user the key belongs to
  std::string engine_id;
  std::string broker_url;     // "brokerUrl", else BROKER_URL, else the default broker
  std::string broker_pub;     // the broker's pinned key, checked against its Welcome
  std::string session_token;  // presented to the broker; never empty

  bool operator==(const EngineRegistration&) const = default;
};

// POSTs {"enginePub": broker_link_public} sealed to "{api_base}/v1/engine/register" (trailing
// slashes of the base dropped) with the key as "X-Corvane-Key" and as a bearer token, within
// 20 seconds. Errors: Other "no Corvane key — …" without a key; Other with the API's message
// (or the default conflict text) on 409; Other "the API rejected the Corvane key — generate
// one in the Console" on 401; Network "engine register failed (HTTP {status})" otherwise.
account::AuthResult<EngineRegistration> register_engine(std::string_view api_base, const std::optional<std::string>& key,
                                                     std::string_view broker_link_public, std::stop_token stop = {});

// Reads a 2xx answer; "sessionToken" must be a non-empty string.
account::AuthResult<EngineRegistration> parse_registration_response(std::string_view text);

// The 409 answer's "error"."message" when it is a string, else the default conflict text.
std::string registration_conflict_message(std::string_view text);

// Nothing outside production. In production, every problem of: a broker URL not starting
// "https://" (H-6), a blank broker pin (H-7); "refusing to serve: [\"…\", …]".
std::optional<std::string> check_broker_link_guards(std::string_view broker_url, std::string_view broker_pub);

}  // namespace corvane::account
