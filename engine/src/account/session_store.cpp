/*
 * Keeps the signed-in session in one JSON file and turns it, or CORVANE_KEY, into the header that
 * authenticates a request. One member table drives both reading and writing, so the two forms stay
 * in step. A refresh loads the session, trades its refresh token for a new ID token and saves the
 * result; the file is the only link between these steps, with no copy kept in memory.
 * resolve_auth_header does not refresh, so a caller that wants a current token runs
 * refresh_id_token_if_expiring first.
 */
#include "account/session_store.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "account/private_file.h"
#include "secrets/session_scope.h"
#include "config/data_dirs.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"
#include "platform/safe_open.h"

namespace corvane::account {
namespace {

constexpr std::string_view kLogTarget = "corvane_engine::cli::auth::session_store";
// Tied to the rows of members() and to the "11 elements" in the length errors; a new field changes
// all three.
constexpr std::size_t kMemberCount = 11;
constexpr std::size_t kRequiredPrefix = 5;  // an array must reach refresh_token

std::int64_t unix_now() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
  return static_cast<std::int64_t>(seconds);
}

// Exactly one of the two member pointers is set in each row, and the null one tells readers and
// writers which kind of value the field holds.
struct Member {
  std::string_view name;
  bool required;
  std::string AuthSession::*text;
  std::int64_t AuthSession::*number;
};

// Row order is part of the format: an array is read by position and serialization writes in this
// order, so moving a row would put old array values into the wrong fields.
const std::array<Member, kMemberCount>& members() {
  static const std::array<Member, kMemberCount> table = {{
      {"uid", true, &AuthSession::uid, nullptr},
      {"email", true, &AuthSession::email, nullptr},
      {"name", false, &AuthSession::name, nullptr},
      {"id_token", true, &AuthSession::id_token, nullptr},
      {"refresh_token", true, &AuthSession::refresh_token, nullptr},
      {"api_key", false, &AuthSession::api_key, nullptr},
      {"session_id", false, &AuthSession::session_id, nullptr},
      {"auth_method", false, &AuthSession::auth_method, nullptr},
      {"stored_key", false, &AuthSession::stored_key, nullptr},
      {"expires_at", false, nullptr, &AuthSession::expires_at},
      {"obtained_at", false, nullptr, &AuthSession::obtained_at},
  }};
  return table;
}

// Nothing is coerced. A null fails even for an optional field, which can only be omitted by
// leaving it out.
Result<void> assign(AuthSession& session, const Member& member, const json::Value& value) {
  if (member.text != nullptr) {
    if (!value.is_string()) {
      return fail(EngineError::serialization(
          fmt::format("{} for field `{}`", json::invalid_type(value, "a string").message(), member.name)));
    }
    session.*member.text = value.get<std::string>();
    return {};
  }
  // 9223372036854775808 is an integer to the parser but one past the int64 maximum, so it is
  // refused here instead of turning negative in the conversion below.
  bool fits = value.is_number_integer() &&
              !(value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max());
  if (!fits) {
    return fail(EngineError::serialization(
        fmt::format("{} for field `{}`", json::invalid_type(value, "i64").message(), member.name)));
  }
  session.*member.number = value.get<std::int64_t>();
  return {};
}

// Runs on load and on save, so a renewed token is registered before it reaches the disk.
void register_session_secrets(const AuthSession& session) {
  secrets::register_scoped_secret("auth:id_token", session.id_token);
  secrets::register_scoped_secret("auth:refresh_token", session.refresh_token);
  secrets::register_scoped_secret("auth:stored_key", session.stored_key);
}

// Decides whether load_auth_session keeps the file or deletes it; a stricter test here would
// remove sessions that users still have.
bool is_usable(const AuthSession& session) {
  return session.auth_method == "api_key" || session.expires_at != 0 || !session.refresh_token.empty();
}

std::optional<std::string> raw_env_key() {
  auto value = env_get("CORVANE_KEY");
  if (!value || !is_valid_utf8(*value) || trim_unicode(*value).empty()) return std::nullopt;
  return value;
}

std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Addition overflows only when both operands have the same sign, so the sign of b tells which
// limit was crossed. A huge lifetime then gives the maximum time, not one in the past.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Expects a session that passed needs_refresh, which guarantees the API key and refresh token used
// below. On any failure before the save the stored session is untouched.
AuthResult<AuthSession> refresh_session(const AuthSession& session, std::stop_token stop) {
  // A client of its own with the defaults: the identity provider is not the product's API,
  // so none of the API client's roots or identity apply.
  const net::HttpClient client;
  net::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/v1/token?key={}", strip_trailing_slashes(identity_base_url()),
                            form_url_encode(session.api_key));
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = fmt::format("grant_type=refresh_token&refresh_token={}", form_url_encode(session.refresh_token));
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTokenRefreshTimeout);
  auto response = client.send(request, stop);
  if (!response) return tl::unexpected(AuthError::network(response.error().message()));
  // Judged before the body is parsed, so an error page is reported by its status and not as bad
  // JSON.
  if (response->status < 200 || response->status > 299) {
    return tl::unexpected(AuthError::refresh_failed(static_cast<std::uint16_t>(response->status)));
  }
  auto answer = parse_refresh_response(response->body);
  if (!answer) return tl::unexpected(AuthError::network(answer.error().message()));

  // Starts from a copy because the answer carries only tokens and a lifetime; identity, API key
  // and sign-in method must survive.
  AuthSession renewed = session;
  renewed.id_token = answer->id_token;
  // An answer may omit the refresh token, and the old one then stays. Storing "" would make
  // needs_refresh false from then on.
  if (!answer->refresh_token.empty()) renewed.refresh_token = answer->refresh_token;
  // One clock reading serves both times: now 1700000000 with "3600" stores obtained_at 1700000000
  // and expires_at 1700003600.
  std::int64_t now = unix_now();
  renewed.expires_at = saturating_add(now, token_lifetime_seconds(answer->expires_in));
  renewed.obtained_at = now;
  auto saved = save_auth_session(renewed);
  if (!saved) return tl::unexpected(saved.error());
  return renewed;
}

}  // namespace

// Both parts are needed: an "api_key" session without a stored key is treated as a token session
// by needs_refresh and resolve_auth_header.
bool AuthSession::is_account_key_session() const { return auth_method == "api_key" && !stored_key.empty(); }

bool AuthSession::needs_refresh() const {
  // The boundary is inclusive: with expires_at 1000 the answer is false at 999 and true at 1000.
  // An expires_at of 0 means no known expiry and never triggers a refresh.
  return !is_account_key_session() && expires_at != 0 && unix_now() >= expires_at && !refresh_token.empty() &&
         !api_key.empty();
}

std::filesystem::path auth_session_path() { return config::resolve_home_dir() / "auth.json"; }

Result<AuthSession> parse_auth_session(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return fail(document.error());
  AuthSession session;
  const auto& table = members();
  // The positional form may stop early: six elements fill uid to api_key and leave the rest at
  // their defaults. The upper limit also keeps table[i] in range.
  if (document->is_array()) {
    if (document->size() > kMemberCount) {
      return fail(EngineError::serialization(
          fmt::format("invalid length {}, expected struct AuthSession with 11 elements", document->size())));
    }
    if (document->size() < kRequiredPrefix) {
      return fail(EngineError::serialization(
          fmt::format("invalid length {}, expected struct AuthSession with 11 elements", document->size())));
    }
    for (std::size_t i = 0; i < document->size(); ++i) {
      auto assigned = assign(session, table[i], (*document)[i]);
      if (!assigned) return fail(assigned.error());
    }
    return session;
  }
  if (!document->is_object()) return fail(json::invalid_type(*document, "struct AuthSession"));
  // Walks the table and not the document, so unknown members are ignored and the first bad or
  // missing member in table order is the one reported.
  for (const auto& member : table) {
    auto found = document->find(std::string(member.name));
    if (found == document->end()) {
      if (member.required) return fail(json::missing_field(member.name));
      continue;
    }
    auto assigned = assign(session, member, *found);
    if (!assigned) return fail(assigned.error());
  }
  return session;
}

std::string serialize_auth_session(const AuthSession& session) {
  json::Ordered document = json::Ordered::object();
  for (const auto& member : members()) {
    if (member.text != nullptr) {
      document[std::string(member.name)] = session.*member.text;
    } else {
      document[std::string(member.name)] = session.*member.number;
    }
  }
  return json::to_pretty(document);
}

std::optional<net::HttpHeader> resolve_auth_header() {
  // The environment key wins outright; the session file is not even read when it is set.
  if (auto key = raw_env_key()) return net::HttpHeader{"X-Corvane-Key", *key};
  auto session = load_auth_session();
  if (!session) return std::nullopt;
  if (session->is_account_key_session()) return net::HttpHeader{"X-Corvane-Key", session->stored_key};
  // Sent without a look at expires_at, so an expired token still produces a header.
  if (!session->id_token.empty()) return net::HttpHeader{"Authorization", "Bearer " + session->id_token};
  return std::nullopt;
}

std::optional<AuthSession> load_auth_session() {
  const std::filesystem::path path = auth_session_path();
  // The session holds the account's tokens: a link, another user's file or one others may
  // read is not used (and is said so), and stays as it is.
  auto text = platform::read_private_file_if_exists(path);
  // A failed read warns, while a file that does not exist is a successful read of nothing and
  // stays quiet.
  if (!text) status_warning_once(fmt::format("not signed in: {}", text.error().message()));
  if (!text || !*text || !is_valid_utf8(**text)) return std::nullopt;
  auto session = parse_auth_session(**text);
  // Text that does not parse is left on disk; only a session that parses but is unusable gets
  // removed below.
  if (!session) return std::nullopt;
  if (!is_usable(*session)) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::nullopt;
  }
  register_session_secrets(*session);
  return std::move(*session);
}

AuthResult<void> save_auth_session(const AuthSession& session) {
  register_session_secrets(session);
  const std::filesystem::path path = auth_session_path();
  // Done here although write_private_file also creates the parent, because that function drops its
  // directory errors and this one reports them.
  auto directory = config::ensure_dir(path.parent_path());
  if (!directory) return tl::unexpected(AuthError::other(directory.error().message()));
  auto written = write_private_file(path, serialize_auth_session(session));
  if (!written) return tl::unexpected(AuthError::other(written.error().message()));
  return {};
}

void refresh_id_token_if_expiring(std::stop_token stop) {
  auto session = load_auth_session();
  if (!session || !session->needs_refresh()) return;
  // The renewed session is used only for its error: refresh_session has already saved it, and the
  // next load picks it up. A failure is logged and the caller carries on with the old session.
  auto renewed = refresh_session(*session, std::move(stop));
  if (!renewed) {
    log_warn(kLogTarget, fmt::format("[auth] proactive ID-token refresh failed: {}", renewed.error().display()));
  }
}

AuthResult<void> sign_out() {
  // The cache goes first and its error is dropped, so it is cleared even when removing the session
  // fails. CORVANE_KEY is untouched and keeps authenticating after a sign-out.
  std::error_code ignored;
  std::filesystem::remove(config::config_cache_path(), ignored);
  const std::filesystem::path path = auth_session_path();
  std::error_code error;
  std::filesystem::remove(path, error);
  // Signing out with no session file is a success, so repeated calls are harmless.
  if (error && error != std::errc::no_such_file_or_directory) {
    return tl::unexpected(AuthError::other(fmt::format("remove {}: {}", path.string(), os_error_text(error.value()))));
  }
  return {};
}

std::string identity_base_url() {
  auto value = env_get("CORVANE_IDENTITY_URL");
  if (value && !value->empty() && is_valid_utf8(*value)) return *value;
  return std::string(kDefaultIdentityUrl);
}

Result<RefreshResponse> parse_refresh_response(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return fail(document.error());
  if (!document->is_object()) return fail(json::invalid_type(*document, "struct RefreshResponse"));
  RefreshResponse response;
  // The ID token alone is required. The other two become "" when absent, which refresh_session
  // reads as "keep the old refresh token" and token_lifetime_seconds as the default lifetime.
  auto id_token = json::string_field(*document, "id_token");
  if (!id_token) return fail(id_token.error());
  response.id_token = std::move(*id_token);
  auto refresh_token = json::optional_string_field(*document, "refresh_token");
  if (!refresh_token) return fail(refresh_token.error());
  response.refresh_token = refresh_token->value_or("");
  auto expires_in = json::optional_string_field(*document, "expires_in");
  if (!expires_in) return fail(expires_in.error());
  response.expires_in = expires_in->value_or("");
  return response;
}

// Unreadable text gives one hour instead of an error: "60" and "+60" give 60, "-5" gives -5, and
// "", "1h" or a number beyond int64 give 3600.
std::int64_t token_lifetime_seconds(std::string_view expires_in) {
  constexpr std::int64_t kDefaultLifetime = 3600;
  std::string_view digits = expires_in;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    // The sign comes off here because std::from_chars takes a leading minus but no plus. The digit
    // check that follows then rejects a second sign, as in "+-5".
    digits.remove_prefix(1);
  }
  if (digits.empty()) return kDefaultLifetime;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultLifetime;
  }
  // Read with the sign attached so that the most negative value still fits.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return kDefaultLifetime;
  return value;
}

}  // namespace corvane::account
