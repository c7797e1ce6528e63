#pragma once
// A fake of the product's API on loopback, speaking the engine's sealed protocol: request
// bodies arrive sealed to the fake's own seal key and are opened and unwrapped before a
// handler sees them; answers leave sealed back to the engine key that sent the request.
// Out of the box it serves engine registration and the identity provider's token endpoint;
// later areas add their routes (configuration, secrets, approvals) with `route`.
//
// Point an engine at it with `engine_settings()` (the API URL, the fake's seal public key,
// the identity URL), e.g. through `ScopedEngineSettings`. Every request is recorded, opened,
// so tests can check what the engine sent.
//
// Configure (routes, accounts, grants) from the test thread at any time; handlers run on the
// server's threads, and every accessor is safe from any thread. `start`/`stop` and the
// destructor belong to the owning thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/seams.h"
#include "crypto/seal.h"
#include "net/http_client.h"
#include "support/loopback_server.h"

namespace corvane::testing {

// One request as the fake saw it.
struct FakeApiRequest {
  std::string method;
  std::string path;
  std::vector<std::string> captures;           // the route pattern's groups
  std::map<std::string, std::string> params;   // query, and the fields of a form body
  std::vector<net::HttpHeader> headers;
  std::string raw_body;                        // as it arrived
  bool sealed = false;                         // the body was an envelope that opened
  std::string body;                            // sealed: "_b" as JSON text; else the raw body
  std::string nonce;                           // "_n" and "_t" of a sealed body
  std::int64_t timestamp = 0;
  std::string engine_public;                   // "X-Corvane-Engine-Pub"

  std::optional<std::string> header(std::string_view name) const { return net::find_header(headers, name); }
  // The body as JSON; null when it is not JSON.
  json::Value json_body() const;
};

// How an answer leaves.
enum class ReplySeal {
  Sealed,         // sealed to the requesting engine and marked "v1" (plain when no engine key came)
  Plain,          // neither sealed nor marked
  MarkedPlain,    // marked "v1" but not sealed
  ForeignSender,  // sealed to the engine, but from a key the engine does not trust
};

struct FakeApiReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  ReplySeal seal = ReplySeal::Sealed;
  std::vector<net::HttpHeader> headers;

  static FakeApiReply json(int status, const json::Value& body, ReplySeal seal = ReplySeal::Sealed);
  // {"error": {"message": message}}
  static FakeApiReply error(int status, std::string_view message, ReplySeal seal = ReplySeal::Sealed);
};

using FakeApiHandler = std::function<FakeApiReply(const FakeApiRequest&)>;

struct FakeApiRouteOptions {
  // Sealed routes open sealed bodies, refuse unsealed ones (unless the fake accepts them)
  // and seal their answers; other routes pass bodies and answers through untouched.
  bool sealed = true;
};

// A token the identity provider's endpoint exchanges for a new ID token.
struct IdentityGrant {
  std::string api_key;        // the `key` query parameter it expects
  std::string refresh_token;  // the form's refresh token it expects
  std::string id_token;       // answered
  std::optional<std::string> new_refresh_token;
  std::optional<std::string> expires_in;
};

struct FakeRegistration {
  std::string key;
  std::string uid;
  std::string engine_id;
  std::string engine_public;  // the broker-link key the engine registered
  std::string session_token;
};

class FakeProductApi {
 public:
  struct Options {
    std::optional<crypto::SealKeyPair> seal_keys;  // none: a fresh pair
    std::optional<LoopbackTlsFiles> tls;
  };

  FakeProductApi();
  explicit FakeProductApi(Options options);
  ~FakeProductApi();
  FakeProductApi(const FakeProductApi&) = delete;
  FakeProductApi& operator=(const FakeProductApi&) = delete;

  // The pair the development API server derives from the built-in development seal secret.
  static crypto::SealKeyPair development_seal_keys();

  void start();
  void stop();
  std::string base_url() const { return server_.base_url(); }
  int port() const { return server_.port(); }
  const crypto::SealKeyPair& seal_keys() const { return seal_keys_; }
  // CORVANE_API_URL, CORVANE_API_SEAL_PUB and CORVANE_IDENTITY_URL for an engine using this
  // fake (the seal key left out when the fake uses the development pair).
  std::vector<std::pair<std::string, std::string>> engine_settings() const;

  // Routes added later take precedence; `path_pattern` is an ECMAScript regular expression
  // matched against the whole path.
  void route(std::string method, std::string path_pattern, FakeApiHandler handler, FakeApiRouteOptions options = {});

  std::vector<FakeApiRequest> requests() const;
  std::vector<FakeApiRequest> requests_to(std::string_view path) const;
  void clear_requests();

  // Let sealed routes take bodies that are not envelopes (a development engine that could
  // not seal). Off by default, as on the real API.
  void accept_unsealed_requests(bool accept);

  // Registration: keys the fake knows, the broker it hands out, the engines it holds.
  void add_account_key(std::string key, std::string uid);
  // What GET /v1/credit/balance answers a request carrying a known account key in
  // "X-Corvane-Key" (any other request: 401); 404 until set.
  void set_credit_reply(FakeApiReply reply);
  void set_broker(std::string url, std::string broker_public);
  // Frees the key for another engine (as when the engine stops).
  void release_engine(std::string_view key);
  std::vector<FakeRegistration> registrations() const;

  void add_identity_grant(IdentityGrant grant);

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    FakeApiRouteOptions options;
    FakeApiHandler handler;
  };

  void dispatch(const httplib::Request& request, httplib::Response& response);
  std::optional<FakeApiReply> open_request(const httplib::Request& request, FakeApiRequest& seen);
  void send_reply(const FakeApiReply& reply, const FakeApiRequest& seen, bool sealed_route,
                  httplib::Response& response) const;
  void add_builtin_routes();
  FakeApiReply register_engine(const FakeApiRequest& request);
  FakeApiReply exchange_token(const FakeApiRequest& request);

  crypto::SealKeyPair seal_keys_;
  bool development_keys_ = false;
  LoopbackServer server_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const Route>> routes_;
  std::vector<FakeApiRequest> requests_;
  std::vector<std::string> nonces_;
  bool accept_unsealed_ = false;
  std::map<std::string, std::string, std::less<>> accounts_;  // key → uid
  std::optional<FakeApiReply> credit_reply_;
  std::map<std::string, FakeRegistration, std::less<>> engines_;  // key → active engine
  std::vector<FakeRegistration> registrations_;
  std::string broker_url_;
  std::string broker_public_;
  std::vector<IdentityGrant> grants_;
  int next_engine_ = 1;
};

// Points the engine at a fake API until destroyed: sets its settings and rebuilds the API
// client and seal keys from them (and again on destruction).
class ScopedEngineSettings {
 public:
  explicit ScopedEngineSettings(const std::vector<std::pair<std::string, std::string>>& settings);
  ~ScopedEngineSettings();
  ScopedEngineSettings(const ScopedEngineSettings&) = delete;
  ScopedEngineSettings& operator=(const ScopedEngineSettings&) = delete;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> variables_;
};

}  // namespace corvane::testing
