#pragma once
// Sealed requests to the product's API. The caller's body is wrapped with a fresh nonce and
// the time ({"_b","_n","_t"}) and sealed from this process's engine key to the API's key;
// the answer is opened only when it comes from the API's key. Production mode fails closed:
// a request that cannot be sealed is not sent and an unsealed, non-blank answer is refused.
// Development mode lets both through in the clear.
//
// Stateless over the process-wide client and seal keys; every function may run on many
// threads at once.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "account/auth_error.h"
#include "net/http_client.h"

namespace corvane::account {

struct SealedApiResponse {
  std::uint16_t status = 0;
  std::string body;  // the opened body
};

// Adds the seal headers ("X-Corvane-Engine-Seal: v1", "X-Corvane-Engine-Pub") and, with a
// body, "Content-Type: application/json" and the sealed wrapper; sends it through the API
// client within the request's time limit (the client's default when it sets none) and opens
// the answer. The status is not judged. A transport failure is Network with the client's
// text; sealing and opening failures are Other.
account::AuthResult<SealedApiResponse> send_sealed_api_request(net::HttpRequest request,
                                                            std::optional<std::string> body,
                                                            std::stop_token stop = {});

// {"_b": body as JSON, or as a JSON string when it is not JSON, "_n": 32 hex digits of fresh
// randomness, "_t": Unix seconds}, compact, in this order.
std::string wrap_sealed_request_body(std::string_view body);

// The envelope's JSON text; in development mode the plaintext itself when it cannot be
// sealed; in production Other "engine→API request could not be sealed — refusing to send it
// in the clear (F-11)".
account::AuthResult<std::string> seal_api_request_body(std::string_view plaintext);

// The body to hand to the caller: an envelope is opened (it must come from the trusted API
// key) whether or not the answer was marked; a marked answer that is no envelope fails; an
// unsealed non-blank body fails in production and passes unchanged in development.
account::AuthResult<std::string> open_api_response_body(bool marked_sealed, std::string_view body);

}  // namespace corvane::account
