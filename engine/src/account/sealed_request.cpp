/*
 * Takes one API exchange through a fixed sequence: wrap the body, seal the wrapper, send it, then
 * authenticate and open the answer. A failed stage ends the exchange, so a caller that receives a
 * response holds a body that open_api_response_body has accepted. The same engine secret seals
 * requests and opens answers, while the engine's public key travels in a header.
 */
#include "account/sealed_request.h"

#include <chrono>
#include <utility>

#include "account/api_endpoint.h"
#include "core/digest.h"
#include "core/json.h"
#include "core/seams.h"
#include "crypto/seal.h"
#include "core/utf8_stream_decoder.h"

namespace corvane::account {
namespace {

// A clock set before 1970 gives 0, so "_t" is never negative.
std::int64_t unix_seconds_or_zero() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// Empty text counts as blank too, because the search finds nothing.
bool is_json_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

}  // namespace

std::string wrap_sealed_request_body(std::string_view body) {
  json::Ordered wrapper = json::Ordered::object();
  // {"a":1} is nested as an object and keeps its member order, while the bare text hi becomes the
  // string "hi". JSON text has to be valid UTF-8, hence the lossy decoding.
  if (auto parsed = json::parse_ordered(body)) {
    wrapper["_b"] = std::move(*parsed);
  } else {
    wrapper["_b"] = decode_utf8_lossy(body);
  }
  // Drawn per call, so the same body sent twice gives two different wrappers.
  wrapper["_n"] = to_hex(random_bytes(16));
  wrapper["_t"] = unix_seconds_or_zero();
  return json::to_compact(wrapper);
}

account::AuthResult<std::string> seal_api_request_body(std::string_view plaintext) {
  auto keys = api_seal_keys();
  auto sealed = crypto::seal_envelope_from_key(keys->engine_secret, keys->trusted_api_public(), plaintext);
  if (!sealed) {
    if (is_production_mode()) {
      return tl::unexpected(account::AuthError::other(
          "engine→API request could not be sealed — refusing to send it in the clear (F-11)"));
    }
    return decode_utf8_lossy(plaintext);
  }
  return crypto::serialize_seal_envelope(*sealed);
}

account::AuthResult<std::string> open_api_response_body(bool marked_sealed, std::string_view body) {
  // Tried before the mark is looked at, so an envelope that arrives without the header still has
  // to authenticate.
  auto envelope = crypto::deserialize_seal_envelope(body);
  if (envelope) {
    auto keys = api_seal_keys();
    const std::string trusted = keys->trusted_api_public();
    // The emptiness test matters: an empty trusted key would otherwise equal an empty epk.
    if (!trusted.empty() && constant_time_equal(envelope->epk, trusted)) {
      if (auto opened = crypto::open_sealed_envelope(keys->engine_secret, *envelope)) {
        return decode_utf8_lossy(*opened);
      }
    }
    // A wrong sender and a failed decryption share this error; neither falls through to the
    // plain-text cases below.
    return tl::unexpected(account::AuthError::other("engine↔API response failed sender authentication"));
  }
  if (marked_sealed) return tl::unexpected(account::AuthError::other("the API marked the response sealed but it did not open"));
  // The blank exemption lets an answer without content, such as a 204, pass in production.
  if (is_production_mode() && !is_json_blank(body)) {
    return tl::unexpected(account::AuthError::other("the API response was not sealed and production requires it (F-11)"));
  }
  return decode_utf8_lossy(body);
}

account::AuthResult<SealedApiResponse> send_sealed_api_request(net::HttpRequest request, std::optional<std::string> body,
                                                            std::stop_token stop) {
  auto keys = api_seal_keys();
  request.headers.push_back({"X-Corvane-Engine-Seal", "v1"});
  request.headers.push_back({"X-Corvane-Engine-Pub", keys->engine_public});
  if (body) {
    std::string wrapper = wrap_sealed_request_body(*body);
    request.headers.push_back({"Content-Type", "application/json"});
    auto sealed = seal_api_request_body(wrapper);
    if (!sealed) return tl::unexpected(sealed.error());
    request.body = std::move(*sealed);
  } else {
    // Clears a body the caller left in the request, which would otherwise go out unsealed.
    request.body.reset();
  }
  auto response = api_http_client().send(request, std::move(stop));
  if (!response) return tl::unexpected(account::AuthError::network(response.error().message()));
  bool marked = response->header("X-Corvane-Engine-Seal") == std::optional<std::string>("v1");
  auto opened = open_api_response_body(marked, response->body);
  if (!opened) return tl::unexpected(opened.error());
  return SealedApiResponse{static_cast<std::uint16_t>(response->status), std::move(*opened)};
}

}  // namespace corvane::account
