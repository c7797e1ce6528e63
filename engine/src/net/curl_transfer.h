#pragma once
// One HTTP exchange run by libcurl on the calling thread, with that thread's reusable handles
// (so connections stay alive between calls on the same thread). Internal to the net area:
// `HttpClient` is the only caller, and no curl type crosses this header.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "net/client_settings.h"
#include "net/http_client.h"

namespace corvane::net {

// The parts of a request URL the client needs, after libcurl's own parse.
struct RequestUrl {
  std::string scheme;   // "http" or "https"
  std::string host;     // as written, IPv6 literals in brackets
  int port = 0;         // the explicit port or the scheme's default
  std::string display;  // "{scheme}://{host}[:port]{path}": no user info, query or fragment
};

// Validation error "the request URL is not a valid http or https URL ({reason})"; the URL
// itself is left out, since it may carry credentials.
Result<RequestUrl> parse_request_url(const std::string& url);

// "request to {display} failed: {cause_text}" as an Io error with `cause`.
EngineError request_failure(std::string_view display, std::string_view cause_text,
                            EngineError::Cause cause = EngineError::Cause::Unspecified);

// "30 s", "0.25 s": a time limit as the error texts show it.
std::string seconds_text(std::chrono::milliseconds duration);

struct ResponseHead {
  int status = 0;
  std::vector<HttpHeader> headers;
  HttpProtocol protocol = HttpProtocol::Unknown;
};

// Receives a response as it arrives, on the transferring thread.
class TransferSink {
 public:
  virtual ~TransferSink() = default;
  // The final response head (interim 1xx heads are skipped). False aborts the transfer.
  virtual bool on_head(const ResponseHead& head) = 0;
  // A piece of the body, in order. False aborts the transfer.
  virtual bool on_body(std::string_view bytes) = 0;
  // Why the sink aborted, for the error text; none when it did not.
  virtual std::optional<std::string> abort_cause() const = 0;
};

struct TransferLimits {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds total;  // zero: no overall limit
  std::optional<LowSpeedLimit> low_speed;
};

// Runs `request` to its end, feeding `sink`. Returns the head on success; an error when the
// request is malformed, the exchange fails, a limit passes, the sink aborts or `stop` is
// requested (then the cause is "cancelled").
Result<ResponseHead> run_transfer(const ClientSettings& settings, const HttpRequest& request,
                                  const RequestUrl& url, const TransferLimits& limits, TransferSink& sink,
                                  std::stop_token stop);

// The system root certificate bundle libcurl uses by default; none when it has no file.
std::optional<std::string> system_root_bundle_path();

bool curl_supports_http2();

}  // namespace corvane::net
