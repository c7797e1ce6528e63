/*
 * Turns environment settings into the HTTP client and seal keys that API calls share, and checks
 * those settings before a production start. The two builders run at most once per filled slot,
 * behind api_http_client and api_seal_keys, so a changed certificate or key setting has no effect
 * until the slots are emptied. Production mode and the base URLs are looked up on each call
 * instead, which is why trust in the development key is decided when the key is asked for and not
 * when it is built.
 */
#include "account/api_endpoint.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "crypto/seal.h"
#include "net_guard/loopback.h"
#include "platform/atomic_file.h"
#include "core/process_slot.h"

namespace corvane::account {
namespace {

// Tells by reading the whole file: the outer test fails on a read error, the inner one when the
// file does not exist. An empty file passes and is left for the client's own check.
bool is_readable_file(const std::string& path) {
  auto content = platform::read_file_if_exists(path);
  return content && content->has_value();
}

net::HttpClient build_api_client() {
  net::HttpClientOptions options;
  if (auto root = env_setting("CORVANE_API_CA")) {
    // The root is tried alone in a throwaway client first, so a bad one is dropped here and cannot
    // make the later identity check fail.
    if (net::HttpClient::create({.extra_root_ca_file = *root})) {
      options.extra_root_ca_file = *root;
    } else {
      status_raw("corvane: WARNING — CORVANE_API_CA could not be loaded; using default roots");
    }
  }
  auto certificate = env_setting("CORVANE_MTLS_CLIENT_CERT");
  auto key = env_setting("CORVANE_MTLS_CLIENT_KEY");
  if (certificate && key && is_readable_file(*certificate) && is_readable_file(*key)) {
    // Tried on a copy, so a rejected identity leaves options as it was, with any extra root still
    // in it.
    net::HttpClientOptions with_identity = options;
    with_identity.client_certificate_file = *certificate;
    with_identity.client_key_file = *key;
    auto checked = net::HttpClient::create(with_identity);
    if (checked) {
      options = std::move(with_identity);
    } else {
      status_raw(fmt::format("corvane: WARNING — mTLS client identity: {}", checked.error().message()));
    }
  }
  auto client = net::HttpClient::create(options);
  return client ? std::move(*client) : net::HttpClient();
}

ApiSealKeys build_seal_keys() {
  ApiSealKeys keys;
  // Any pinned value rules out the development key, even an unusable one: it is stored as it is
  // and development_key stays false, so a mistyped key never leads to a silent switch.
  if (auto pinned = env_setting("CORVANE_API_SEAL_PUB")) {
    keys.api_seal_public = *pinned;
    if (!is_usable_seal_public_key(*pinned) && !is_production_mode()) {
      status_raw("corvane: WARNING — CORVANE_API_SEAL_PUB is not a usable seal key (base64 of 32 bytes); "
                 "API requests cannot be sealed");
    }
  } else {
    if (!net_guard::is_loopback_url(api_base_url())) {
      status_raw("corvane: WARNING — CORVANE_API_SEAL_PUB unset; engine↔API seal trusts the committed DEV key "
                 "(INSECURE — dev only)");
    }
    std::string secret = env_setting("CORVANE_DEV_SEAL_SECRET").value_or(std::string(kDefaultDevSealSecret));
    // The derivation depends only on the secret and the label, so a server using the same two
    // arrives at the same pair. Only the public half is kept.
    keys.api_seal_public = crypto::derive_x25519_keypair_from_secret(secret, kDevSealLabel).public_key;
    keys.development_key = true;
  }
  crypto::SealKeyPair engine = crypto::generate_x25519_keypair();
  keys.engine_secret = std::move(engine.secret);
  keys.engine_public = std::move(engine.public_key);
  return keys;
}

// Each built on first use (concurrent first callers wait for the one build) and kept for the
// process; a test's reset empties both.
ProcessSlot<const net::HttpClient>& client_slot() {
  static ProcessSlot<const net::HttpClient> slot;
  return slot;
}

ProcessSlot<const ApiSealKeys>& seal_keys_slot() {
  static ProcessSlot<const ApiSealKeys> slot;
  return slot;
}

void forget_endpoint_state() {
  client_slot().install(nullptr);
  seal_keys_slot().install(nullptr);
}

}  // namespace

bool is_production_mode() {
  // Any other set value is development too, said once: "Production" or "prod" is not a guard.
  return env_word_setting("CORVANE_ENV", {"production", "development"}, "development") == "production";
}

std::string api_base_url() { return env_setting("CORVANE_API_URL").value_or(std::string(kDefaultApiEndpoint)); }

std::string config_api_base() {
  // Order is precedence, and an empty value falls through: with CORVANE_CONFIG_API set to "" the
  // value of CORVANE_API_URL is used.
  for (std::string_view name : {"CORVANE_CONFIG_API", "CORVANE_API_URL"}) {
    if (auto value = env_get(name); value && !value->empty()) return *value;
  }
  return std::string(kDefaultApiEndpoint);
}

net::HttpClient api_http_client() {
  // The client is copied while the returned pointer still holds it, so a reset in between cannot
  // take it away.
  return *client_slot().get_or_install([] { return std::make_shared<const net::HttpClient>(build_api_client()); });
}

std::shared_ptr<const ApiSealKeys> api_seal_keys() {
  return seal_keys_slot().get_or_install([] { return std::make_shared<const ApiSealKeys>(build_seal_keys()); });
}

std::string ApiSealKeys::trusted_api_public() const {
  if (development_key && is_production_mode()) return {};
  return api_seal_public;
}

bool is_usable_seal_public_key(std::string_view key) { return crypto::is_usable_recipient_key(key); }

std::optional<std::string> check_production_boot_guards(std::string_view api_base) {
  if (!is_production_mode()) return std::nullopt;
  // Problems are gathered rather than returned at the first, so one failed start names them all.
  // The two key cases exclude each other, so the list holds at most two.
  std::vector<std::string> problems;
  auto pinned = env_setting("CORVANE_API_SEAL_PUB");
  if (!pinned) {
    problems.emplace_back("CORVANE_API_SEAL_PUB unset — the engine↔API seal would trust the committed dev key (C-3)");
  } else if (!is_usable_seal_public_key(*pinned)) {
    problems.emplace_back(
        "CORVANE_API_SEAL_PUB is not a usable seal key (the base64 of 32 bytes of an X25519 public key) (C-3)");
  }
  if (!api_base.starts_with("https://")) problems.push_back(fmt::format("the API base {} is not https:// (H-6)", api_base));
  if (problems.empty()) return std::nullopt;
  return fmt::format("refusing to boot in production: {}", format_problem_list(problems));
}

std::string format_problem_list(const std::vector<std::string>& problems) {
  std::string out = "[";
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) out += ", ";
    // Writing each problem as a JSON string supplies the quotes and escapes, so a quote or newline
    // inside a message cannot break the list. No problems give "[]".
    out += json::to_compact(json::Value(problems[i]));
  }
  out += "]";
  return out;
}

ScopedApiEndpointReset::ScopedApiEndpointReset() { forget_endpoint_state(); }
ScopedApiEndpointReset::~ScopedApiEndpointReset() { forget_endpoint_state(); }

}  // namespace corvane::account
