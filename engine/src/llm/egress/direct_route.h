#pragma once
// "Direct" here: the host-direct network road, not invocation/gateway/direct's gated model calls.
//
// The direct road: a model request sent from this process with the engine's HTTP client.
// The URL is vetted by the outbound guard (loopback and private networks allowed, metadata
// hosts and special ranges not) and the connection goes only to the vetted addresses, so a
// second name lookup cannot be answered differently. Redirects are never followed.
//
// One client per provider, each built on first use and kept for the process; every call may
// run on any thread at once.

#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "llm/egress/egress_request.h"
#include "net/http_client.h"
#include "net_guard/url.h"

namespace corvane::llm::egress {

// An HTTP method token (RFC 9110 token characters, at least one); case matters.
bool is_http_method_token(std::string_view method);

// The URL with any "user:pass@" removed from its authority, for error texts.
using net_guard::redact_url_userinfo;

// The process-wide client of `provider`: Ollama 10 s connect and 30 s keep-alive, cloud 15 s
// and 30 s, relay the defaults.
const net::HttpClient& provider_http_client(EgressProvider provider);

// Sends `request` with `client`. Ai errors: "egress: invalid HTTP method '{}'", the guard's
// refusal, "egress: no response within {} s" (a streamed request whose head did not come in
// time), or the HTTP client's error text. A 2xx streamed reply comes back as a stream, every
// other reply buffered. `stop` cancels the exchange, also while the body streams.
Result<EgressResponse> send_host_direct(const EgressRequest& request, const net::HttpClient& client,
                                        std::stop_token stop = {});

}  // namespace corvane::llm::egress
