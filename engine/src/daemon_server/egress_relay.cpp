/*
 * Checks an engine's HTTP request against the host allowlist, runs it in a task of its own and
 * passes the outcome through a bounded channel as reply bodies. `handle_egress_http` makes both
 * checks before any task starts, so a refusal comes back directly, while transport errors arrive
 * through the receiver. A successful streamed request yields chunks and then a done body without
 * content; any other response is collected and sent whole. The allowlist is the state that changes
 * after construction, under a reader-writer lock.
 */
#include "daemon_server/egress_relay.h"

#include <fmt/format.h>

#include "daemon/frame.h"
#include "daemon/protocol.h"
#include "llm/egress/direct_route.h"
#include "net_guard/host_key.h"

namespace corvane::daemon_server {

namespace {

using daemon::EgressChunkReply;
using daemon::EgressDoneReply;
using daemon::ErrorReply;
using daemon::RespBody;

// Called from the constructor's initialisers, which have no way to return an error, so a failed
// `create` yields a default-constructed client. The connect timeout covers connecting only; the
// keepalive probes are for connections that stay quiet for long.
net::HttpClient build_client(std::chrono::seconds connect, net::HttpVersionPolicy version, bool no_proxy) {
  net::HttpClientOptions options;
  options.connect_timeout = connect;
  options.tcp_keepalive = std::chrono::seconds(30);
  options.version = version;
  options.no_proxy = no_proxy;
  auto client = net::HttpClient::create(options);
  return client ? *client : net::HttpClient();
}

// A whole body is carried as an array of numbers (up to four characters a byte), so a large
// one can make a frame the connection could not write; the engine is told instead.
std::optional<std::size_t> oversized_frame(const EgressDoneReply& done) {
  // A byte takes at most four characters, as 200 does in `200,`, and 1024 are set aside for the
  // rest of the frame. A body below this bound fits without being encoded. Above it the frame may
  // still fit, because smaller numbers are shorter, so it has to be measured.
  if (!done.body || done.body->size() < daemon::kMaxDaemonFrame / 4 - 1024) return std::nullopt;
  // The largest id has the most digits, so the measured length covers whatever id the real answer
  // carries.
  const auto payload = daemon::encode_response({UINT64_MAX, RespBody(done)}).size();
  if (payload <= daemon::kMaxDaemonFrame) return std::nullopt;
  return payload;
}

void run_egress_request(const net::HttpClient& client, net::HttpRequest request, bool stream,
                        EgressReceiver::Channel& out, std::stop_token stop) {
  auto response = client.stream(std::move(request), {.capacity = kEgressChannelCapacity}, stop);
  if (!response) {
    (void)out.send(ErrorReply{fmt::format("egress transport: {}", format_error_chain(response.error()))}, stop);
    return;
  }
  const auto status = static_cast<std::uint16_t>(response->status);
  auto& body = *response->body;
  // Only a 2xx answer is streamed. For another status, such as 404, the body is collected below
  // even when streaming was asked for, so the engine gets the status and the error text together.
  if (stream && status >= 200 && status <= 299) {
    // Two layers: an empty `item` means the body ended or `stop` fired, and a present one holds
    // either a chunk or an error.
    while (auto item = body.recv(stop)) {
      if (!*item) {
        (void)out.send(ErrorReply{fmt::format("egress stream: {}", format_error_chain(item->error()))}, stop);
        return;
      }
      // A failed send means nobody will take more chunks, so the body is closed to end the
      // transfer instead of reading on.
      if (!out.send(EgressChunkReply{std::move(**item)}, stop)) {
        body.close();
        return;
      }
    }
    // `recv` ends the loop on a stop as well as at the end of the body. Without this check a
    // stopped transfer could be reported as complete.
    if (stop.stop_requested()) return;
    (void)out.send(EgressDoneReply{status, std::nullopt}, stop);
    return;
  }
  std::string whole;
  bool failed = false;
  // Chunks read before an error are dropped with it, so a partial body is never passed off as a
  // whole one.
  while (auto item = body.recv(stop)) {
    if (!*item) {
      failed = true;
      break;
    }
    whole += **item;
  }
  if (stop.stop_requested()) return;
  // A body that broke off is reported as empty; the status still stands.
  EgressDoneReply done{status, failed ? std::string() : std::move(whole)};
  if (auto size = oversized_frame(done)) {
    (void)out.send(ErrorReply{fmt::format("egress response too large: {} bytes", done.body->size())}, stop);
    return;
  }
  (void)out.send(std::move(done), stop);
}

}  // namespace

std::string egress_refusal_message(const EgressRefusal& refusal) {
  if (refusal.kind == EgressRefusal::Kind::HostNotAllowed) {
    return fmt::format(
        "egress denied: host '{}' is not on the enclosure allowlist — the endpoint is not authorized for this session "
        "(add it to the model catalog and re-attach)",
        refusal.detail);
  }
  return fmt::format("egress rejected: {}", refusal.detail);
}

std::string format_error_chain(const EngineError& error) { return error.message(); }

// The two clients differ in protocol and proxy use: the general one negotiates the HTTP version
// and may use a proxy, the Ollama one speaks HTTP/1 only and bypasses proxies.
EgressRelay::EgressRelay(const std::vector<std::string>& extra_hosts, std::string_view api_host)
    : client_(build_client(std::chrono::seconds(15), net::HttpVersionPolicy::Negotiate, false)),
      ollama_client_(build_client(std::chrono::seconds(10), net::HttpVersionPolicy::Http1Only, true)) {
  // No lock is needed while no other thread can see the object. The call below takes the lock
  // itself, and the mutex is not recursive, so it must not be held here.
  if (auto key = net_guard::normalize_egress_host(api_host)) allowlist_.insert(std::move(*key));
  add_egress_allowed_hosts(extra_hosts);
}

void EgressRelay::add_egress_allowed_hosts(const std::vector<std::string>& hosts) {
  std::unique_lock lock(allowlist_mutex_);
  for (const auto& host : hosts) {
    // Hosts are stored in normalised form, and the set absorbs those that several engines name.
    if (auto key = net_guard::normalize_egress_host(host)) allowlist_.insert(std::move(*key));
  }
}

std::optional<EgressRefusal> EgressRelay::check_egress_allowlist(std::string_view url) const {
  auto key = net_guard::url_host_port(url);
  if (!key) return EgressRefusal{EgressRefusal::Kind::Rejected, "unparseable URL"};
  const auto colon = key->rfind(':');
  // For the key `example.com:8443` the host is `example.com`. An entry with a port allows that
  // port alone, an entry without one allows every port. `host` points into `*key`, so the key may
  // be moved only after both lookups.
  const std::string_view host = colon == std::string::npos ? std::string_view(*key) : std::string_view(*key).substr(0, colon);
  std::shared_lock lock(allowlist_mutex_);
  if (allowlist_.contains(*key) || allowlist_.contains(host)) return std::nullopt;
  return EgressRefusal{EgressRefusal::Kind::HostNotAllowed, std::move(*key)};
}

std::variant<EgressReceiver, EgressRefusal> EgressRelay::handle_egress_http(daemon::EgressHttpRequest request) const {
  // Must come before the URL is moved into the outgoing request below.
  if (auto refusal = check_egress_allowlist(request.url)) return *refusal;
  // Standard methods are written in upper case; any other token goes out as written.
  if (!llm::egress::is_http_method_token(request.http_method)) {
    return EgressRefusal{EgressRefusal::Kind::Rejected, fmt::format("invalid HTTP method '{}'", request.http_method)};
  }
  const net::HttpClient& client =
      request.provider == llm::egress::EgressProvider::Ollama ? ollama_client_ : client_;
  net::HttpRequest http;
  http.method = std::move(request.http_method);
  http.url = std::move(request.url);
  for (auto& [name, value] : request.headers) http.headers.push_back({std::move(name), std::move(value)});
  http.body = std::move(request.body);
  // A model's answer can stream for a long time, so the transfer has no total limit; it ends by
  // itself, by an error or by `stop`.
  http.timeout = net::kNoOverallLimit;
  const bool stream = request.stream;
  // The capture copies the client handle, although `client` is a reference, so the task does not
  // depend on the relay's members. The lambda is `mutable` so that it can move the request out.
  auto started = llm::start_stream<RespBody>(
      "egress relay", kEgressChannelCapacity,
      [client, http = std::move(http), stream](EgressReceiver::Channel& out, std::stop_token stop) mutable {
        run_egress_request(client, std::move(http), stream, out, stop);
      });
  if (started) return std::move(*started);
  // No task could be had: the request never went out, and the answer says so.
  auto failed = std::make_shared<EgressReceiver::Channel>(1);
  (void)failed->try_send(ErrorReply{fmt::format("egress transport: {}", format_error_chain(started.error()))});
  // The error is queued before the close, and capacity 1 is enough for it. The receiver gets an
  // empty task because none is running, so the caller reads this failure like any other.
  failed->close();
  return EgressReceiver(std::move(failed), runtime::Task());
}

}  // namespace corvane::daemon_server
