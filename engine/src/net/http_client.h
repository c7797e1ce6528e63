#pragma once
// The engine's one HTTP client: HTTP/1.1 and HTTP/2 over plain TCP or TLS, one-shot or with
// the body streamed, every call bounded in time and cancellable.
//
// An `HttpClient` is a cheap handle on shared, immutable settings (TLS roots and client
// identity, protocol policy, default time limits); copies share them and may be used from
// any thread at once. Connections are kept alive per thread: a one-shot `send` runs on the
// calling thread with that thread's transfer handle, a `stream` runs on a worker thread of a
// small process-wide set, each with its own handles, so consecutive calls reuse connections.
//
// Redirects are never followed: a 3xx comes back as it is and the caller decides whether the
// next hop is allowed (`net/redirect_follower` follows them hop by hop, each vetted). Only
// http and https URLs are accepted.
//
// Failures are Io errors (Validation for a malformed request) whose text names the request
// as "{scheme}://{host}[:port]{path}" (no user info, query or fragment) and the cause, e.g.
// "request to https://api.example.com/v1/x failed: timed out after 30 s". Header values
// never appear in an error: they may carry credentials.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "runtime/channel.h"

namespace corvane::net {

struct HttpHeader {
  std::string name;
  std::string value;

  bool operator==(const HttpHeader&) const = default;
};

// The value of the first header called `name` (compared without regard to ASCII case).
std::optional<std::string> find_header(const std::vector<HttpHeader>& headers, std::string_view name);

enum class HttpVersionPolicy {
  Http1Only,
  // HTTP/2 where TLS negotiates it (ALPN), HTTP/1.1 otherwise and on plain TCP.
  Negotiate,
  // HTTP/2 without negotiation, also on plain TCP (h2c); for servers known to speak it.
  Http2PriorKnowledge,
};

enum class HttpProtocol { Http1_0, Http1_1, Http2, Http3, Unknown };
std::string_view protocol_name(HttpProtocol protocol);  // "HTTP/1.1", "HTTP/2", …

inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{std::chrono::seconds(15)};
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{std::chrono::minutes(5)};
// Streamed replies (model output) may legitimately run long, but never without end.
inline constexpr std::chrono::milliseconds kDefaultStreamTimeout{std::chrono::minutes(60)};
inline constexpr std::size_t kDefaultMaxBodyBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kDefaultStreamCapacity = 64;

struct HttpClientOptions {
  // A PEM file with one or more root certificates trusted in addition to the system roots.
  std::filesystem::path extra_root_ca_file;
  // A PEM client certificate (chain) and its PEM private key for mutual TLS; both or neither.
  // The key may also sit in the certificate file, with `client_key_file` left empty.
  std::filesystem::path client_certificate_file;
  std::filesystem::path client_key_file;
  HttpVersionPolicy version = HttpVersionPolicy::Negotiate;
  // Defaults for requests that set no limit of their own; zero means the built-in default.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds request_timeout{0};
  std::chrono::milliseconds stream_timeout{0};
  // TCP keep-alive probe interval; zero leaves the system default.
  std::chrono::seconds tcp_keepalive{0};
  // Connect directly, ignoring proxy settings of the environment (for servers the engine
  // reaches on its own machine or network, such as a local Ollama).
  bool no_proxy = false;
};

// The `timeout` of a request that may take as long as it needs (large downloads): only the
// connect limit, a low-speed limit and the stop token then end it.
inline constexpr std::chrono::milliseconds kNoOverallLimit = std::chrono::milliseconds::max();

// A transfer that moves fewer than `bytes_per_second` on average over `window` (whole
// seconds, at least 1), waiting for the response included, has stalled and fails. A streamed
// body whose reader holds the transfer back counts as slow too.
struct LowSpeedLimit {
  std::size_t bytes_per_second = 1;
  std::chrono::seconds window{30};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order
  std::optional<std::string> body;
  // Limits for this request; none takes the client's. A one-shot request's limit covers the
  // whole exchange; a stream's covers it up to the end of the body. A stall fails with the
  // cause TimedOut: "… failed: stalled: less than {n} bytes/s for {window}".
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> timeout;  // or kNoOverallLimit
  std::optional<LowSpeedLimit> low_speed;
  // Vetted addresses (IPv4 or IPv6 text) for the URL's host and port: the connection goes to
  // one of these and to nothing else, bypassing name resolution and any proxy. Empty: the
  // host is resolved normally.
  std::vector<std::string> pinned_addresses;
  // One-shot only: a longer body fails the request instead of growing without bound.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // Opens a new connection for this exchange and closes it afterwards, so that nothing of it
  // (connection, TLS session state) is carried from or to another request of the thread.
  bool fresh_connection = false;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // of the final response, in arrival order
  std::string body;
  HttpProtocol protocol = HttpProtocol::Unknown;

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// One item of a streamed body: a chunk of bytes, or the error that ended the transfer (always
// the last item). The channel closes after the last chunk of a complete body.
using HttpBodyItem = Result<std::string>;
using HttpBodyChannel = runtime::BoundedChannel<HttpBodyItem>;

// The head of a streamed response, and its body still arriving.
//
// The transfer waits while `body` is full, so a consumer that reads slowly slows it down.
// When the consumer no longer wants the body it closes `body` (or drops every copy of the
// pointer, which closes it): the transfer then stops and frees its connection.
struct HttpStreamResponse {
  int status = 0;
  std::vector<HttpHeader> headers;
  HttpProtocol protocol = HttpProtocol::Unknown;
  std::shared_ptr<HttpBodyChannel> body;

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

struct StreamOptions {
  // Items held for the consumer before the transfer waits.
  std::size_t capacity = kDefaultStreamCapacity;
  // How long to wait for the response head; none: the request's whole time limit.
  std::optional<std::chrono::milliseconds> head_timeout;
};

struct ClientSettings;

class HttpClient {
 public:
  // A client with the system roots, no client identity and the default limits.
  HttpClient();
  // Reads the TLS files now (later changes to them have no effect). Io errors name the file
  // and what is wrong with it: "could not read the extra root certificate file {path}: …",
  // "the extra root certificate file {path} holds no PEM certificate", and the same for the
  // client certificate and key.
  static Result<HttpClient> create(const HttpClientOptions& options);

  // Sends `request` and waits for the whole response. A non-2xx status is not an error.
  // A stop request aborts the transfer ("… failed: cancelled").
  Result<HttpResponse> send(const HttpRequest& request, std::stop_token stop = {}) const;

  // Sends `request` and returns once the response head has arrived; the body then flows into
  // the returned channel. The stop token cancels the transfer at any point, also after this
  // returns; a cancelled or failed transfer ends the body with an error item.
  Result<HttpStreamResponse> stream(HttpRequest request, const StreamOptions& options = {},
                                    std::stop_token stop = {}) const;

 private:
  explicit HttpClient(std::shared_ptr<const ClientSettings> settings) : settings_(std::move(settings)) {}
  std::shared_ptr<const ClientSettings> settings_;
};

// True when the linked HTTP library can speak HTTP/2.
bool http2_available();

}  // namespace corvane::net
