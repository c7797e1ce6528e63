/*
 * Serves the product's API on loopback for tests. Catch-all handlers pass requests to dispatch,
 * which picks a route from a table, opens the body if the route is sealed, records the request,
 * runs the handler and gives its answer to send_reply. One non-recursive mutex guards the tables
 * that tests fill and handlers read; it is not held while a route handler is called. The seal keys
 * are set at construction and read without it. ScopedEngineSettings stands apart: it swaps
 * environment variables, then rebuilds the engine's endpoint state.
 */
#include "support/fake_product_api.h"

#include <httplib.h>
#include <algorithm>

#include <fmt/format.h>

#include "account/api_endpoint.h"
#include "core/digest.h"

namespace corvane::testing {
namespace {

constexpr const char* kSealHeader = "X-Corvane-Engine-Seal";

std::vector<net::HttpHeader> request_headers(const httplib::Request& request) {
  std::vector<net::HttpHeader> headers;
  for (const auto& [name, value] : request.headers) headers.push_back({name, value});
  return headers;
}

}  // namespace

json::Value FakeApiRequest::json_body() const {
  auto parsed = json::parse(body);
  return parsed ? *parsed : json::Value();
}

FakeApiReply FakeApiReply::json(int status, const json::Value& body, ReplySeal seal) {
  return FakeApiReply{.status = status, .body = json::to_compact(body), .seal = seal};
}

FakeApiReply FakeApiReply::error(int status, std::string_view message, ReplySeal seal) {
  return json(status, json::Value{{"error", {{"message", message}}}}, seal);
}

FakeProductApi::FakeProductApi() : FakeProductApi(Options{}) {}

FakeProductApi::FakeProductApi(Options options)
    : seal_keys_(options.seal_keys ? *options.seal_keys : crypto::generate_x25519_keypair()),
      development_keys_(options.seal_keys && *options.seal_keys == development_seal_keys()),
      server_(options.tls ? LoopbackServer(*options.tls) : LoopbackServer()) {
  // The server gets one catch-all per method and knows no real paths. dispatch matches the path
  // for each request, which is why route can add entries after the server has started.
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { dispatch(request, response); };
    std::string_view name = method;
    if (name == "GET") server_.routes().Get(".*", handler);
    if (name == "POST") server_.routes().Post(".*", handler);
    if (name == "PUT") server_.routes().Put(".*", handler);
    if (name == "PATCH") server_.routes().Patch(".*", handler);
    if (name == "DELETE") server_.routes().Delete(".*", handler);
  }
  // The built-in routes go in first, so a test that adds its own route for POST /v1/token takes
  // over from the built-in one.
  add_builtin_routes();
}

// server_ is declared before the mutex and tables its handlers use, so by itself it would be
// destroyed after them. Stopping it here comes before any member is torn down.
FakeProductApi::~FakeProductApi() { stop(); }

crypto::SealKeyPair FakeProductApi::development_seal_keys() {
  return crypto::derive_x25519_keypair_from_secret(account::kDefaultDevSealSecret,
                                                   account::kDevSealLabel);
}

void FakeProductApi::start() { server_.start(); }
void FakeProductApi::stop() { server_.stop(); }

std::vector<std::pair<std::string, std::string>> FakeProductApi::engine_settings() const {
  std::vector<std::pair<std::string, std::string>> settings = {{"CORVANE_API_URL", base_url()},
                                                               {"CORVANE_IDENTITY_URL", base_url()}};
  if (!development_keys_) settings.emplace_back("CORVANE_API_SEAL_PUB", seal_keys_.public_key);
  return settings;
}

// The pattern is compiled before the lock is taken; a malformed one throws std::regex_error and
// leaves the table as it was. Entries are shared and const, so a request that has picked one can
// go on using it while others are appended.
void FakeProductApi::route(std::string method, std::string path_pattern, FakeApiHandler handler,
                           FakeApiRouteOptions options) {
  auto entry = std::make_shared<const Route>(
      Route{std::move(method), std::regex(path_pattern, std::regex::ECMAScript), options, std::move(handler)});
  std::lock_guard lock(mutex_);
  routes_.push_back(std::move(entry));
}

std::vector<FakeApiRequest> FakeProductApi::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// requests() returns a copy made under the lock, so moving elements out of it leaves the recorded
// list whole.
std::vector<FakeApiRequest> FakeProductApi::requests_to(std::string_view path) const {
  std::vector<FakeApiRequest> matching;
  for (auto& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

// Nonces already seen are kept, so repeating an earlier sealed request is still refused as a
// replay after a clear.
void FakeProductApi::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void FakeProductApi::accept_unsealed_requests(bool accept) {
  std::lock_guard lock(mutex_);
  accept_unsealed_ = accept;
}

void FakeProductApi::add_account_key(std::string key, std::string uid) {
  std::lock_guard lock(mutex_);
  accounts_[std::move(key)] = std::move(uid);
}

void FakeProductApi::set_broker(std::string url, std::string broker_public) {
  std::lock_guard lock(mutex_);
  broker_url_ = std::move(url);
  broker_public_ = std::move(broker_public);
}

// An unknown key is ignored. The registration history stays, and the next registration for this
// key gets a new engine id even with the same public key.
void FakeProductApi::release_engine(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto found = engines_.find(key); found != engines_.end()) engines_.erase(found);
}

std::vector<FakeRegistration> FakeProductApi::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

void FakeProductApi::add_identity_grant(IdentityGrant grant) {
  std::lock_guard lock(mutex_);
  grants_.push_back(std::move(grant));
}

void FakeProductApi::dispatch(const httplib::Request& request, httplib::Response& response) {
  FakeApiRequest seen;
  seen.method = request.method;
  seen.path = request.path;
  for (const auto& [name, value] : request.params) seen.params[name] = value;
  seen.headers = request_headers(request);
  seen.raw_body = request.body;
  seen.body = request.body;
  seen.engine_public = request.get_header_value("X-Corvane-Engine-Pub");

  std::shared_ptr<const Route> chosen;
  {
    std::lock_guard lock(mutex_);
    // Searching from the back makes the newest match win. Group 0 is the whole path, so captures
    // start at 1: the pattern /v1/secrets/([^/]+) with the path /v1/secrets/db gives one capture,
    // db.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      std::smatch match;
      if ((*it)->method == request.method && std::regex_match(request.path, match, (*it)->pattern)) {
        chosen = *it;
        for (std::size_t i = 1; i < match.size(); ++i) seen.captures.push_back(match[i].str());
        break;
      }
    }
  }
  std::optional<FakeApiReply> refusal;
  if (!chosen) {
    refusal = FakeApiReply::error(404, fmt::format("no route for {} {}", request.method, request.path), ReplySeal::Plain);
  } else if (chosen->options.sealed) {
    refusal = open_request(request, seen);
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded after opening, so the entry holds the opened body, and before the handler runs, so
    // requests with no route or a refused body are kept too.
    requests_.push_back(seen);
  }
  // The built-in handlers take the mutex themselves, so holding it across this call would
  // deadlock. A refusal skips the handler.
  FakeApiReply reply = refusal ? *refusal : chosen->handler(seen);
  send_reply(reply, seen, chosen && chosen->options.sealed, response);
}

// Opens a sealed body into `seen`; an error reply when the body may not pass.
std::optional<FakeApiReply> FakeProductApi::open_request(const httplib::Request& request, FakeApiRequest& seen) {
  // A request without a body, such as a GET for the credit balance, passes with seen.sealed left
  // false.
  if (request.body.empty()) return std::nullopt;
  auto envelope = crypto::deserialize_seal_envelope(request.body);
  if (!envelope) {
    std::lock_guard lock(mutex_);
    if (accept_unsealed_) return std::nullopt;
    return FakeApiReply::error(400, "the request body is not sealed");
  }
  // The answer is sealed to the key in the header, so the envelope has to come from that same key.
  if (envelope->epk != seen.engine_public) return FakeApiReply::error(400, "the sealing key is not the engine's key");
  auto opened = crypto::open_sealed_envelope(seal_keys_.secret, *envelope);
  if (!opened) return FakeApiReply::error(400, "the request did not open");
  auto wrapper = json::parse_ordered(*opened);
  if (!wrapper || !wrapper->is_object() || !wrapper->contains("_b") || !wrapper->contains("_n") ||
      !wrapper->contains("_t") || !(*wrapper)["_n"].is_string() || !(*wrapper)["_t"].is_number_integer()) {
    return FakeApiReply::error(400, "the sealed request is not a wrapper");
  }
  // These fields are filled in before the replay check, so a replayed request is still recorded in
  // opened form.
  seen.sealed = true;
  seen.nonce = (*wrapper)["_n"].get<std::string>();
  seen.timestamp = (*wrapper)["_t"].get<std::int64_t>();
  const auto& inner = (*wrapper)["_b"];
  // A string is taken as it stands, without JSON quotes; other values become compact JSON. The
  // wrapper {"_b":{"a":1},"_n":"x","_t":5} gives the body {"a":1}, nonce x and timestamp 5.
  seen.body = inner.is_string() ? inner.get<std::string>() : json::to_compact(inner);
  std::lock_guard lock(mutex_);
  if (std::find(nonces_.begin(), nonces_.end(), seen.nonce) != nonces_.end()) {
    return FakeApiReply::error(400, "the request was replayed");
  }
  nonces_.push_back(seen.nonce);
  return std::nullopt;
}

void FakeProductApi::send_reply(const FakeApiReply& reply, const FakeApiRequest& seen, bool sealed_route,
                                httplib::Response& response) const {
  response.status = reply.status;
  for (const auto& header : reply.headers) response.set_header(header.name, header.value);
  std::string body = reply.body;
  ReplySeal seal = sealed_route ? reply.seal : ReplySeal::Plain;
  if ((seal == ReplySeal::Sealed || seal == ReplySeal::ForeignSender) && !seen.engine_public.empty()) {
    std::string sender = seal == ReplySeal::Sealed ? seal_keys_.secret : crypto::generate_x25519_keypair().secret;
    if (auto sealed = crypto::seal_envelope_from_key(sender, seen.engine_public, body)) {
      body = crypto::serialize_seal_envelope(*sealed);
      // The mark is set only once sealing has worked; if it fails, the body leaves as plain text
      // without this header.
      response.set_header(kSealHeader, "v1");
    }
  } else if (seal == ReplySeal::MarkedPlain) {
    response.set_header(kSealHeader, "v1");
  }
  response.set_content(body, reply.content_type.c_str());
}

void FakeProductApi::add_builtin_routes() {
  route("POST", "/v1/engine/register", [this](const FakeApiRequest& request) { return register_engine(request); });
  route("POST", "/v1/token", [this](const FakeApiRequest& request) { return exchange_token(request); },
        {.sealed = false});
  route("GET", "/v1/credit/balance", [this](const FakeApiRequest& request) {
    std::lock_guard lock(mutex_);
    if (!accounts_.contains(request.header("X-Corvane-Key").value_or(""))) return FakeApiReply::error(401, "unknown key");
    return credit_reply_.value_or(FakeApiReply::error(404, "no credit"));
  });
}

void FakeProductApi::set_credit_reply(FakeApiReply reply) {
  std::lock_guard lock(mutex_);
  credit_reply_ = std::move(reply);
}

// The lock is held to the end, so the conflict check and the update of engines_ are one step.
FakeApiReply FakeProductApi::register_engine(const FakeApiRequest& request) {
  std::string key = request.header("X-Corvane-Key").value_or("");
  std::lock_guard lock(mutex_);
  auto account = accounts_.find(key);
  if (key.empty() || account == accounts_.end() || request.header("Authorization") != "Bearer " + key) {
    return FakeApiReply::error(401, "unknown key");
  }
  json::Value body = request.json_body();
  if (!body.is_object() || !body.contains("enginePub") || !body["enginePub"].is_string()) {
    return FakeApiReply::error(400, "enginePub missing");
  }
  std::string engine_public = body["enginePub"].get<std::string>();
  if (auto running = engines_.find(key); running != engines_.end() && running->second.engine_public != engine_public) {
    return FakeApiReply::error(409, fmt::format("this key already runs engine {}", running->second.engine_id));
  }
  auto& engine = engines_[key];
  // next_engine_ starts at 1, so the first engine is engine-1 and one under another key engine-2.
  // If the first registers again with the same public key, it stays engine-1 and gets a new
  // session token.
  if (engine.engine_id.empty()) engine.engine_id = fmt::format("engine-{}", next_engine_++);
  engine.key = key;
  engine.uid = account->second;
  engine.engine_public = engine_public;
  engine.session_token = to_hex(random_bytes(16));
  registrations_.push_back(engine);
  return FakeApiReply::json(200, json::Value{{"uid", engine.uid},
                                             {"engineId", engine.engine_id},
                                             {"brokerUrl", broker_url_},
                                             {"brokerPub", broker_public_},
                                             {"sessionToken", engine.session_token}});
}

// Grants are tried in the order they were added and the first match answers. A match does not use
// the grant up, so the same refresh token works again.
FakeApiReply FakeProductApi::exchange_token(const FakeApiRequest& request) {
  auto param = [&](const std::string& name) {
    auto found = request.params.find(name);
    return found == request.params.end() ? std::string() : found->second;
  };
  if (param("grant_type") != "refresh_token") return FakeApiReply::error(400, "unsupported grant", ReplySeal::Plain);
  std::lock_guard lock(mutex_);
  for (const auto& grant : grants_) {
    if (grant.api_key != param("key") || grant.refresh_token != param("refresh_token")) continue;
    json::Value answer = {{"id_token", grant.id_token}};
    if (grant.new_refresh_token) answer["refresh_token"] = *grant.new_refresh_token;
    if (grant.expires_in) answer["expires_in"] = *grant.expires_in;
    return FakeApiReply::json(200, answer, ReplySeal::Plain);
  }
  return FakeApiReply::error(400, "INVALID_REFRESH_TOKEN", ReplySeal::Plain);
}

ScopedEngineSettings::ScopedEngineSettings(const std::vector<std::pair<std::string, std::string>>& settings) {
  for (const auto& [name, value] : settings) variables_.push_back(std::make_unique<ScopedEnv>(name, value));
  account::ScopedApiEndpointReset rebuild;
}

ScopedEngineSettings::~ScopedEngineSettings() {
  // Clearing has to come first: left to the member's own destruction, the variables would go after
  // this body, and the rebuild would still read the test's values.
  variables_.clear();
  account::ScopedApiEndpointReset rebuild;
}

}  // namespace corvane::testing
