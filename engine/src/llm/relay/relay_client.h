#pragma once
// `RelayClient`: the model client of the hosted planner relay, where the account's included
// planning credit pays for planning calls. Every call posts one JSON body to
// "{base}/v1/{slug}/complete" with the account's credential and reads back plain reply text,
// possibly followed by a usage trailer (relay_usage.h). All HTTP leaves through the model
// egress transport (client family "relay").
//
// The credential (account key or signed-in ID token) goes only to the configured product API
// origin, and only when that origin is https or http on loopback: a relay base taken from a
// catalog entry that points anywhere else is refused before anything is sent.
//
// What the client needs of the account comes through `RelayAccount`, which the account
// service installs at boot; until then an account read from the environment stands in
// (CORVANE_KEY, CORVANE_API_URL). The client's fields never change; share it freely.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "llm/client.h"
#include "llm/egress/egress_request.h"
#include "llm/egress/reply_body.h"

namespace corvane::llm::relay {

inline constexpr std::string_view kRelaySignInNeeded =
    "the funded planner needs you signed in (run `corvane login` or set CORVANE_KEY)";

inline constexpr std::chrono::milliseconds kRelayOneShotLimit{std::chrono::seconds(120)};
inline constexpr std::chrono::milliseconds kRelayStreamStartLimit{std::chrono::seconds(120)};
inline constexpr std::chrono::milliseconds kRelayStreamSilenceLimit{std::chrono::minutes(5)};
inline constexpr std::chrono::milliseconds kRelayProbeLimit{std::chrono::seconds(3)};

// What the relay client uses of the account. Implementations are safe from any thread.
class RelayAccount {
 public:
  virtual ~RelayAccount() = default;
  // Refreshes a signed-in ID token that is about to expire; failures stay with the account.
  virtual void refresh_id_token_if_expiring(std::stop_token stop) const = 0;
  // "X-Corvane-Key" with the account key, or "Authorization" with "Bearer {id token}"; none
  // when no key is set and nobody is signed in.
  virtual std::optional<egress::EgressHeader> resolve_auth_header() const = 0;
  // The configured product API base URL; empty when unknown.
  virtual std::string api_base_url() const = 0;
};

// The installed account, else the environment's (key from CORVANE_KEY when not blank, sent
// untrimmed; API base from CORVANE_API_URL).
std::shared_ptr<const RelayAccount> relay_account();
// Installs the account service's view (none: back to the environment's); returns the previous.
std::shared_ptr<const RelayAccount> install_relay_account(std::shared_ptr<const RelayAccount> account);

// Why the credential may not go to `relay_base`, or none when it may: the API base must be
// known, https (or http on a loopback host), and of the same origin as the relay base.
std::optional<std::string> relay_credential_refusal(std::string_view relay_base, std::string_view api_base);

class RelayClient final : public ModelClient {
 public:
  // `endpoint` is the route's endpoint (trailing "/" removed), `route_model` the route's
  // model name (its slug names the client). `account` none: the installed one at each call.
  RelayClient(std::string_view endpoint, std::string_view route_model,
              std::shared_ptr<const RelayAccount> account = nullptr);

  const std::string& base_url() const { return base_url_; }
  const std::string& slug() const { return slug_; }
  // "{base}/v1/{slug}/complete".
  std::string complete_url() const;

  std::string_view name() const override { return name_; }
  // The same for every model: 1,000,000 tokens, flags 1, 0, 1, 1.
  ModelCaps capabilities(std::string_view model) const override;
  // Empty at once; nothing is sent.
  Result<std::vector<ModelListing>> list_models(std::stop_token stop) const override;
  Result<std::string> complete(std::string_view model, Messages messages, const std::optional<std::string>& system,
                               bool json, std::stop_token stop) const override;
  // Watches `cancel` while it waits for the body; a cancel ends the stream with no final
  // chunk and no usage record.
  Result<ModelStream> stream(std::string_view model, Messages messages, const std::optional<std::string>& system,
                             CancelSignal cancel) const override;

 private:
  // The credential header for a call, after the origin check and the token refresh.
  Result<egress::EgressHeader> credential(std::stop_token stop) const;
  egress::EgressRequest request(egress::EgressHeader credential, std::string body, bool stream) const;

  std::string base_url_;
  std::string slug_;
  std::string name_;
  std::shared_ptr<const RelayAccount> account_;
};

// The reader of a streamed relay reply: content chunks for the text before the first U+001E
// (decoded across pieces, so a character split between pieces arrives whole), the usage
// trailer collected and reported when the body ends, then the final chunk (done, "stop").
// A body failure or a body silent for `silence_limit` ends it with one error item; a cancel
// or a dropped receiver ends it with nothing more.
void read_relay_stream(std::string model, CancelSignal cancel, ReplyBody body,
                       runtime::BoundedChannel<StreamItem>& sink, std::stop_token stop,
                       std::chrono::milliseconds silence_limit = kRelayStreamSilenceLimit);

// One bare request to the relay (no credential, no body, 3 seconds, not streamed), for the
// reachability probe at boot. Returns the transport's answer unchanged.
Result<egress::EgressResponse> relay_http_request(std::string_view method, std::string_view url,
                                                  std::stop_token stop = {});

}  // namespace corvane::llm::relay
