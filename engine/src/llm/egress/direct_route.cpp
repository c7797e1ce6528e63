#include "llm/egress/direct_route.h"

#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "net_guard/egress_guard.h"

namespace corvane::llm::egress {

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

net::HttpClient build_client(EgressProvider provider) {
  net::HttpClientOptions options;
  if (provider != EgressProvider::Relay) {
    options.connect_timeout = provider == EgressProvider::Ollama ? seconds(10) : seconds(15);
    options.tcp_keepalive = seconds(30);
  }
  // Requests without a limit of their own (a cloud completion) may run long, but not without
  // end: they get the client's long stream limit rather than the short default.
  options.request_timeout = net::kDefaultStreamTimeout;
  auto client = net::HttpClient::create(options);
  return client ? std::move(*client) : net::HttpClient();
}

EngineError ai_error(const EngineError& error) { return EngineError::ai(error.message()).with(error.cause()); }

std::string whole_seconds(std::chrono::milliseconds limit) {
  return std::to_string(duration_cast<seconds>(limit).count());
}

// Moves the HTTP body into the egress stream, item by item, as it arrives.
void pump_body(std::shared_ptr<net::HttpBodyChannel> body, runtime::BoundedChannel<EgressBodyItem>& out,
               std::stop_token stop) {
  while (auto item = body->recv(stop)) {
    if (!*item) {
      (void)out.send(fail(ai_error(item->error())), stop);
      break;
    }
    if (!out.send(std::move(*item), stop)) break;
  }
  body->close();
}

// The whole body of a streamed reply that will be handed back buffered.
Result<std::string> drain_body(net::HttpBodyChannel& body, std::stop_token stop) {
  std::string all;
  while (auto item = body.recv(stop)) {
    if (!*item) return fail(ai_error(item->error()));
    if (all.size() + (*item)->size() > net::kDefaultMaxBodyBytes) {
      body.close();
      return fail(EngineError::ai("egress: response body exceeds the size limit"));
    }
    all += **item;
  }
  if (stop.stop_requested() && !body.is_finished()) return fail(EngineError::ai("egress: cancelled"));
  return all;
}

}  // namespace

bool is_http_method_token(std::string_view method) {
  if (method.empty()) return false;
  for (char c : method) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

const net::HttpClient& provider_http_client(EgressProvider provider) {
  static const net::HttpClient cloud = build_client(EgressProvider::Cloud);
  static const net::HttpClient relay = build_client(EgressProvider::Relay);
  static const net::HttpClient ollama = build_client(EgressProvider::Ollama);
  switch (provider) {
    case EgressProvider::Cloud: return cloud;
    case EgressProvider::Relay: return relay;
    case EgressProvider::Ollama: return ollama;
  }
  return cloud;
}

Result<EgressResponse> send_host_direct(const EgressRequest& request, const net::HttpClient& client,
                                        std::stop_token stop) {
  if (!is_http_method_token(request.method)) {
    return fail(EngineError::ai(fmt::format("egress: invalid HTTP method '{}'", request.method)));
  }
  auto vetted = net_guard::check_egress_url(request.url, /*allow_private=*/true);
  if (!vetted) {
    std::string message = vetted.error().message();
    std::string redacted = redact_url_userinfo(request.url);
    for (auto at = message.find(request.url); at != std::string::npos && redacted != request.url;
         at = message.find(request.url, at + redacted.size())) {
      message.replace(at, request.url.size(), redacted);
    }
    return fail(EngineError::ai(message));
  }

  net::HttpRequest http;
  http.method = request.method;
  http.url = request.url;
  for (const auto& header : request.headers) http.headers.push_back({header.name, header.value});
  http.body = request.body;
  for (const auto& address : vetted->addresses) http.pinned_addresses.push_back(address.to_string());

  if (!request.stream) {
    http.timeout = request.timeout;
    auto response = client.send(http, stop);
    if (!response) return fail(ai_error(response.error()));
    return EgressResponse(BufferedResponse{static_cast<std::uint16_t>(response->status), std::move(response->body)});
  }

  net::StreamOptions options;
  options.capacity = kEgressStreamCapacity;
  options.head_timeout = request.timeout;
  const auto started = std::chrono::steady_clock::now();
  auto response = client.stream(std::move(http), options, stop);
  if (!response) {
    // The request's own limit on the head ran out (not the client's limit on the whole
    // transfer, which may be shorter and ends the same way before the head).
    if (request.timeout && response.error().is(EngineError::Cause::TimedOut) &&
        std::chrono::steady_clock::now() - started >= *request.timeout) {
      return fail(EngineError::ai(fmt::format("egress: no response within {} s", whole_seconds(*request.timeout)))
                      .with(EngineError::Cause::TimedOut));
    }
    return fail(ai_error(response.error()));
  }
  auto status = static_cast<std::uint16_t>(response->status);
  if (status < 200 || status > 299) {
    auto body = drain_body(*response->body, stop);
    if (!body) return fail(body.error());
    return EgressResponse(BufferedResponse{status, std::move(*body)});
  }
  auto stream = start_stream<EgressBodyItem>(
      "egress body", kEgressStreamCapacity,
      [body = std::move(response->body)](auto& out, std::stop_token pump_stop) { pump_body(body, out, pump_stop); });
  if (!stream) return fail(stream.error());
  return EgressResponse(std::move(*stream));
}

}  // namespace corvane::llm::egress
