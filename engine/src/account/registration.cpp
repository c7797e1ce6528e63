/*
 * Turns an account key into a broker session: one sealed POST carries the key and the engine's
 * public link key, and the status of the answer selects either a parsed registration or an error
 * the user can act on. Parsing insists on the session token alone; other gaps become empty
 * strings, except the broker URL, which has fallbacks. check_broker_link_guards is not called
 * here, so a registration without a broker pin still succeeds and the link's owner has to run the
 * guards before connecting.
 */
#include "account/registration.h"

#include <fmt/format.h>

#include "account/api_endpoint.h"
#include "account/sealed_request.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/unicode_text.h"

namespace corvane::account {
namespace {

// A missing member and one of another type both read as "", so {"uid": 7} and {} give the same uid
// and callers test emptiness alone.
std::string text_member(const json::Value& document, std::string_view name) {
  auto found = document.find(std::string(name));
  if (found == document.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// An empty or non-UTF-8 BROKER_URL counts as unset. No scheme is checked here; in production that
// is left to check_broker_link_guards.
std::string default_broker_url() {
  auto configured = env_get("BROKER_URL");
  if (configured && !configured->empty() && is_valid_utf8(*configured)) return *configured;
  return std::string(kDefaultBrokerEndpoint);
}

}  // namespace

account::AuthResult<EngineRegistration> register_engine(std::string_view api_base, const std::optional<std::string>& key,
                                                     std::string_view broker_link_public, std::stop_token stop) {
  // Has to come first, since both headers below dereference the key.
  if (!key) {
    return tl::unexpected(account::AuthError::other("no Corvane key — start the engine with --key=<key> or CORVANE_KEY"));
  }
  // The key is our own base64 text; it goes in verbatim.
  std::string body = fmt::format(R"({{"enginePub":"{}"}})", broker_link_public);
  std::string_view base = api_base;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  net::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/v1/engine/register", base);
  request.headers = {{"X-Corvane-Key", *key}, {"Authorization", "Bearer " + *key}};
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kRegistrationTimeout);
  auto response = send_sealed_api_request(std::move(request), std::move(body), std::move(stop));
  // Comes before the status checks, so a 401 whose body cannot be opened reports the opening
  // failure and not a rejected key.
  if (!response) return tl::unexpected(response.error());
  if (response->status >= 200 && response->status <= 299) return parse_registration_response(response->body);
  if (response->status == 409) return tl::unexpected(account::AuthError::other(registration_conflict_message(response->body)));
  if (response->status == 401) {
    return tl::unexpected(account::AuthError::other("the API rejected the Corvane key — generate one in the Console"));
  }
  // 404 and 503 alike end here as Network, while the two answers the user must act on, 401 and
  // 409, are Other.
  return tl::unexpected(account::AuthError::network(fmt::format("engine register failed (HTTP {})", response->status)));
}

account::AuthResult<EngineRegistration> parse_registration_response(std::string_view text) {
  auto document = json::parse(text);
  if (!document) {
    return tl::unexpected(account::AuthError::other(fmt::format("register response parse: {}", document.error().message())));
  }
  if (!document->is_object()) return tl::unexpected(account::AuthError::other("register response missing sessionToken"));
  std::string session_token = text_member(*document, "sessionToken");
  if (session_token.empty()) return tl::unexpected(account::AuthError::other("register response missing sessionToken"));
  EngineRegistration registration;
  registration.uid = text_member(*document, "uid");
  registration.engine_id = text_member(*document, "engineId");
  registration.broker_url = text_member(*document, "brokerUrl");
  // An absent, non-string or empty "brokerUrl" all lead to the fallback.
  if (registration.broker_url.empty()) registration.broker_url = default_broker_url();
  registration.broker_pub = text_member(*document, "brokerPub");
  registration.session_token = std::move(session_token);
  return registration;
}

std::string registration_conflict_message(std::string_view text) {
  // The type is tested at each level before descending, so {"error":"busy"} or a body that is not
  // JSON gives the default text and never a parse error.
  if (auto document = json::parse(text); document && document->is_object()) {
    auto error = document->find("error");
    if (error != document->end() && error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) return message->get<std::string>();
    }
  }
  return "this key already runs an engine — stop it or generate a new key";
}

std::optional<std::string> check_broker_link_guards(std::string_view broker_url, std::string_view broker_pub) {
  if (!is_production_mode()) return std::nullopt;
  // Collected and not returned at the first, so one refusal names both problems.
  std::vector<std::string> problems;
  if (!broker_url.starts_with("https://")) problems.push_back(fmt::format("the broker URL {} is not https:// (H-6)", broker_url));
  // Trimmed first so that a pin of white space alone counts as no pin.
  if (trim_unicode(broker_pub).empty()) {
    problems.emplace_back("the registration returned no broker pin — the Welcome key would be trusted unchecked (H-7)");
  }
  if (problems.empty()) return std::nullopt;
  return fmt::format("refusing to serve: {}", format_problem_list(problems));
}

}  // namespace corvane::account
