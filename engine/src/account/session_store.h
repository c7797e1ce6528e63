#pragma once
// The account credential of every call to the product's API, and the signed-in session kept
// in `auth.json` directly in the engine home.
//
// Two credentials exist: the account key (`CORVANE_KEY`, sent as "X-Corvane-Key") and the
// session that the product's sign-in writes: an ID token sent as a bearer token, renewed
// through the identity provider's token endpoint when it has run out, or an account key
// stored by an account-key sign-in. The engine reads, renews, rewrites and deletes the file;
// it never creates a session of its own.
//
// Nothing is cached and no lock guards the file: every operation reads it afresh and writes
// it whole (owner-only, replaced atomically), so a sign-in elsewhere is seen at the next
// call. Two tasks renewing the same token both save; the last save wins. Every function may
// be called from any thread. Loading or saving registers the session's tokens as session
// secrets, so guards and redaction recognise them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "account/auth_error.h"
#include "core/url_encoding.h"
#include "core/error.h"
#include "net/http_client.h"

namespace corvane::account {

// Members in this order in `auth.json`.
struct AuthSession {
  std::string uid;
  std::string email;
  std::string name;
  std::string id_token;
  std::string refresh_token;
  std::string api_key;     // the identity provider's key, sent as `key` on a refresh
  std::string session_id;
  std::string auth_method; // exactly "api_key" marks an account-key session
  std::string stored_key;  // the account key of an "api_key" session
  std::int64_t expires_at = 0;   // Unix seconds; 0: no expiry recorded
  std::int64_t obtained_at = 0;  // Unix seconds

  // An "api_key" session that holds a key: never refreshed, sent as "X-Corvane-Key".
  bool is_account_key_session() const;
  // True once the ID token has run out (no early margin) and the session can be renewed:
  // not an account-key session, an expiry recorded, a refresh token and an API key held.
  bool needs_refresh() const;

  bool operator==(const AuthSession&) const = default;
};

// "auth.json" in the engine home.
std::filesystem::path auth_session_path();

// Lenient reader: an object by member name (unknown members skipped; uid, email, id_token
// and refresh_token required) or an array of up to eleven values in member order that
// reaches refresh_token. Serialization errors.
Result<AuthSession> parse_auth_session(std::string_view text);
// All eleven members, two-space indented, no trailing newline.
std::string serialize_auth_session(const AuthSession& session);

// The credential header of an account call, or none when signed out: a non-blank
// `CORVANE_KEY` (sent exactly as set), else the stored session's account key, else its ID
// token as "Authorization: Bearer …". Never refreshes; callers that want a live token call
// `refresh_id_token_if_expiring` first.
std::optional<net::HttpHeader> resolve_auth_header();

// The stored session; none when the file is missing, unreadable or malformed (the file is
// kept). A session that can never authenticate (no account key method, no expiry and no
// refresh token) is deleted and reads as none.
std::optional<AuthSession> load_auth_session();

// Writes the session whole, owner-only. Errors (Other): "create {dir}: {cause}",
// "write {path}: {cause}".
AuthResult<void> save_auth_session(const AuthSession& session);

// Renews an expired ID token at the identity provider and saves the renewed session. Every
// failure is logged as a warning under `corvane_engine::cli::auth::session_store` and
// swallowed: the caller goes on with the stored token. Bounded by `kTokenRefreshTimeout`;
// `stop` cancels it.
void refresh_id_token_if_expiring(std::stop_token stop = {});

// Deletes `config-cache.json` (any failure ignored), then `auth.json` (a missing file is
// success; another failure is Other "remove {path}: {cause}"). Nothing else is touched.
AuthResult<void> sign_out();

// The identity provider's origin: `CORVANE_IDENTITY_URL` when set and not empty, else the
// built-in endpoint. The token endpoint is "{origin}/v1/token".
std::string identity_base_url();
inline constexpr std::string_view kDefaultIdentityUrl = "https://identity.corvane.dev";
inline constexpr std::chrono::seconds kTokenRefreshTimeout{30};

// The token endpoint's answer.
struct RefreshResponse {
  std::string id_token;       // required
  std::string refresh_token;  // empty keeps the stored one
  std::string expires_in;     // decimal seconds as a JSON string; empty when absent
};
Result<RefreshResponse> parse_refresh_response(std::string_view text);
// The lifetime that `expires_in` gives: a signed decimal integer (optional sign, digits
// only), else 3600.
std::int64_t token_lifetime_seconds(std::string_view expires_in);


}  // namespace corvane::account
