#include "mcp/http_mcp_transport.h"

#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "core/overloaded.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "mcp/rpc_reply.h"
#include "net/http_status.h"
#include "net_guard/egress_guard.h"
#include "net_guard/url.h"

namespace corvane::mcp {
namespace {

constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
constexpr std::string_view kVersionHeader = "MCP-Protocol-Version";
constexpr std::string_view kCancelReason = "the caller stopped waiting";

net::HttpClient make_client(const HttpLimits& limits) {
  net::HttpClientOptions options;
  options.connect_timeout = limits.connect_timeout;
  options.request_timeout = limits.request_timeout;
  options.stream_timeout = limits.request_timeout;
  auto client = net::HttpClient::create(options);
  return client ? *client : net::HttpClient();
}

// The header as text, or "" when absent or holding anything but visible ASCII and tab.
std::string content_type_of(const net::HttpStreamResponse& response) {
  auto value = response.header("Content-Type");
  if (!value) return {};
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return {};
  }
  return *value;
}

// The "charset" parameter of a content type, unquoted; "" when it names none.
std::string charset_of(std::string_view content_type) {
  const std::string lower = to_lower_ascii(content_type);
  std::size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string_view value = std::string_view(content_type).substr(at + 8);
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

void apply_auth(net::HttpRequest& request, const std::optional<McpAuth>& auth) {
  if (!auth) return;
  std::visit(Overloaded{[&](const McpAuth::Bearer& bearer) {
                          request.headers.push_back({"Authorization", fmt::format("Bearer {}", bearer.token)});
                        },
                        [&](const McpAuth::Header& header) { request.headers.push_back({header.name, header.value}); }},
             auth->scheme);
}

bool is_id(const json::Value& message, std::uint64_t id) {
  auto found = message.find("id");
  return found != message.end() && *found == json::Value(id);
}

bool refuses_the_form(int status) { return status == 400 || status == 404 || status == 405; }

// "method not found": a server of the handshake era asked a stateless request.
bool method_not_found(const json::Value& reply) {
  const json::Value* error = json::member(reply, "error");
  const json::Value* code = error != nullptr ? json::member(*error, "code") : nullptr;
  return code != nullptr && *code == json::Value(kMethodNotFoundCode);
}

Result<json::Value> reply_of(std::string_view transport, std::string_view method, const json::Value& reply) {
  if (const json::Value* error = json::member(reply, "error")) {
    return fail(EngineError::ai(fmt::format("mcp {} {}: rpc error: {}", transport, method, json::to_compact(*error))));
  }
  return reply_result(reply);
}

}  // namespace

// What one POST came back with.
struct HttpMcpTransport::Posted {
  int status = 0;
  std::optional<std::string> session;  // the response's Mcp-Session-Id
  std::optional<EngineError> refused;  // a status outside 200 to 299: "mcp http {}: HTTP {}: {}"
  json::Value reply;                   // the JSON-RPC reply of a request; null otherwise
};

// The GET event stream of an HTTP+SSE server and the URL its messages are posted to. A reader
// thread takes the replies off the stream for the requests waiting on them, answers the
// server's requests, and marks the stream ended when it closes. Shared by the transport and
// its requests; safe from any thread.
class HttpMcpTransport::LegacyStream {
 public:
  std::string post_url;  // set before the reader starts, then read-only

  ~LegacyStream() { close(); }

  void start(std::shared_ptr<net::HttpBodyChannel> body, SseDataReader reader, std::vector<SseData> pending,
             std::function<void(const json::Value&)> answer) {
    body_ = body;
    reader_ = std::jthread([this, body = std::move(body), reader = std::move(reader), pending = std::move(pending),
                            answer = std::move(answer)](std::stop_token stop) mutable {
      take(pending, answer);
      while (auto item = body->recv(stop)) {
        if (!*item) break;
        take(reader.feed(**item), answer);
      }
      std::lock_guard lock(mutex_);
      ended_ = true;
      arrived_.notify_all();
    });
  }

  void close() {
    if (body_) body_->close();
    reader_ = {};  // stops and joins the reader
  }

  // The reply to `id`; none when the stream ended, the deadline passed (`timed_out` set) or
  // `stop` fired first.
  std::optional<json::Value> await(std::uint64_t id, std::chrono::steady_clock::time_point deadline,
                                   std::stop_token stop, bool& timed_out) {
    std::unique_lock lock(mutex_);
    const bool came = arrived_.wait_until(lock, stop, deadline, [&] { return ended_ || replies_.contains(id); });
    timed_out = !came && !stop.stop_requested();
    auto found = replies_.find(id);
    if (found == replies_.end()) return std::nullopt;
    json::Value reply = std::move(found->second);
    replies_.erase(found);
    return reply;
  }

  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  void take(const std::vector<SseData>& lines, const std::function<void(const json::Value&)>& answer) {
    for (const SseData& line : lines) {
      auto message = rpc_message(line.payload);
      if (!message) continue;
      if (auto reply = answer_server_request(*message)) {
        answer(*reply);
        continue;
      }
      auto id = message->find("id");
      if (message->contains("method") || id == message->end() || !id->is_number_unsigned()) continue;
      const std::uint64_t key = id->get<std::uint64_t>();
      std::lock_guard lock(mutex_);
      replies_[key] = std::move(*message);
      arrived_.notify_all();
    }
  }

  std::shared_ptr<net::HttpBodyChannel> body_;
  std::jthread reader_;
  mutable std::mutex mutex_;
  std::condition_variable_any arrived_;
  std::map<std::uint64_t, json::Value> replies_;  // guarded by mutex_
  bool ended_ = false;                            // guarded by mutex_
};

HttpMcpTransport::HttpMcpTransport(std::string url, std::optional<McpAuth> auth, HttpLimits limits, McpEra era)
    : url_(std::move(url)), auth_(std::move(auth)), limits_(limits), wanted_(era), client_(make_client(limits_)) {}

HttpMcpTransport::~HttpMcpTransport() { shutdown(); }

void HttpMcpTransport::shutdown() {
  std::shared_ptr<LegacyStream> legacy;
  {
    std::lock_guard lock(session_mutex_);
    session_ = {};
    legacy = std::move(legacy_);
  }
  if (legacy) legacy->close();
}

HttpMcpTransport::Era HttpMcpTransport::era() const { return session().era; }

HttpMcpTransport::Session HttpMcpTransport::session() const {
  std::lock_guard lock(session_mutex_);
  return session_;
}

std::uint64_t HttpMcpTransport::take_id() {
  std::lock_guard lock(id_mutex_);
  std::uint64_t id = next_id_;
  if (next_id_ != std::numeric_limits<std::uint64_t>::max()) ++next_id_;
  return id;
}

Result<HttpMcpTransport::Posted> HttpMcpTransport::post(const std::string& url, const json::Value& message,
                                                         std::string_view method, std::optional<std::uint64_t> id,
                                                         const Session& session, std::stop_token stop) const {
  auto vetted = net_guard::check_egress_url(url, true);
  if (!vetted) return fail(vetted.error());
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Accept", "application/json, text/event-stream"}, {"Content-Type", "application/json"}};
  if (session.id) request.headers.push_back({std::string(kSessionHeader), *session.id});
  if (!session.version.empty()) request.headers.push_back({std::string(kVersionHeader), session.version});
  apply_auth(request, auth_);
  request.body = json::to_compact(message);
  request.connect_timeout = limits_.connect_timeout;
  request.timeout = limits_.request_timeout;
  for (const auto& address : vetted->addresses) request.pinned_addresses.push_back(address.to_string());

  auto response = client_.stream(std::move(request), {}, stop);
  if (!response) {
    return fail(
        EngineError::ai(fmt::format("mcp http {}: {}", method, response.error().message())).with(response.error().cause()));
  }
  Posted posted;
  posted.status = response->status;
  posted.session = response->header(kSessionHeader);
  const std::string content_type = content_type_of(*response);
  const bool ok = response->status >= 200 && response->status <= 299;
  const bool streamed = content_type.find("text/event-stream") != std::string::npos;
  std::string raw;
  SseDataReader reader;
  std::optional<json::Value> candidate;
  // Messages of an event stream as they come: the server's requests answered, the reply kept.
  auto take = [&](const std::vector<SseData>& lines) {
    for (const SseData& line : lines) {
      auto message = rpc_message(line.payload);
      if (!message) continue;
      if (auto answer = answer_server_request(*message)) {
        (void)post(url, *answer, method, std::nullopt, session, stop);
      } else if (!message->contains("method")) {
        const bool ours = id && is_id(*message, *id);
        candidate = std::move(*message);
        if (ours) return true;
      }
    }
    return false;
  };
  std::size_t received = 0;
  while (auto item = response->body->recv()) {
    if (!*item) {
      return fail(EngineError::ai(fmt::format("mcp http {}: read body: {}", method, item->error().message()))
                      .with(item->error().cause()));
    }
    received += (*item)->size();
    if (received > limits_.max_body_bytes) {
      response->body->close();
      return fail(EngineError::ai(fmt::format("mcp http {}: read body: body exceeds 16 MiB", method)));
    }
    if (ok && streamed && id) {
      if (take(reader.feed(**item))) break;
      continue;
    }
    raw += **item;
  }
  response->body->close();
  const std::string body = charset_to_utf8_lossy(raw, charset_of(content_type));
  if (!ok) {
    posted.refused = EngineError::ai(
        fmt::format("mcp http {}: HTTP {}: {}", method, net::http_status_text(response->status), take_chars(body, 200)));
    return posted;
  }
  if (!id) return posted;  // a notification or an answer: nothing comes back
  if (streamed) {
    take(reader.finish());
    if (!candidate) return fail(EngineError::serialization("mcp sse: no JSON-RPC data frame"));
    posted.reply = std::move(*candidate);
    return posted;
  }
  auto reply = parse_rpc_reply(content_type, body, id);
  if (!reply) return fail(reply.error());
  posted.reply = std::move(*reply);
  return posted;
}

Result<HttpMcpTransport::Posted> HttpMcpTransport::post_request(std::string_view method, const json::Value& params,
                                                                 const Session& session, std::stop_token stop) {
  const std::uint64_t id = take_id();
  auto posted = post(url_, mcp_request(id, method, params), method, id, session, stop);
  if (!posted && posted.error().is(EngineError::Cause::Cancelled)) {
    // Told after the fact, on a fresh exchange: the caller does not wait for it.
    (void)post(url_, cancelled_notification(id, kCancelReason), kMethodCancelled, std::nullopt, session, {});
  }
  return posted;
}

Result<std::optional<HttpMcpTransport::Session>> HttpMcpTransport::start_session(const Session& seen,
                                                                                 std::stop_token stop) {
  std::lock_guard one_at_a_time(handshake_mutex_);
  {
    // Another request made one meanwhile: that one serves.
    Session now = session();
    if (now.era != seen.era || now.id != seen.id) return std::optional<Session>(now);
  }
  auto answered = post_request(kMethodInitialize, initialize_params(kMcpHandshakeVersion), Session{}, stop);
  if (!answered) return fail(answered.error());
  if (answered->refused) {
    if (refuses_the_form(answered->status)) return std::optional<Session>();
    return fail(*answered->refused);
  }
  auto result = reply_of("http", kMethodInitialize, answered->reply);
  if (!result) return fail(result.error());
  Session made{Era::Handshake, answered->session, std::string(kMcpProtocolVersion)};
  if (const json::Value* version = json::member(*result, "protocolVersion"); version && version->is_string()) {
    made.version = version->get<std::string>();
  }
  auto initialized = post(url_, mcp_notification(kMethodInitialized), kMethodInitialized, std::nullopt, made, stop);
  if (!initialized) return fail(initialized.error());
  if (initialized->refused) return fail(*initialized->refused);
  std::lock_guard lock(session_mutex_);
  session_ = made;
  return std::optional<Session>(made);
}

Result<std::shared_ptr<HttpMcpTransport::LegacyStream>> HttpMcpTransport::open_legacy(std::stop_token stop) {
  auto vetted = net_guard::check_egress_url(url_, true);
  if (!vetted) return fail(vetted.error());
  net::HttpRequest request;
  request.url = url_;
  request.headers = {{"Accept", "text/event-stream"}};
  apply_auth(request, auth_);
  request.connect_timeout = limits_.connect_timeout;
  request.timeout = net::kNoOverallLimit;
  for (const auto& address : vetted->addresses) request.pinned_addresses.push_back(address.to_string());
  net::StreamOptions options;
  options.head_timeout = limits_.request_timeout;
  auto response = client_.stream(std::move(request), options);
  if (!response) return fail(EngineError::ai(fmt::format("mcp sse GET: {}", response.error().message())));
  if (response->status < 200 || response->status > 299) {
    response->body->close();
    return fail(EngineError::ai(fmt::format("mcp sse GET: HTTP {}", net::http_status_text(response->status))));
  }
  // The first "endpoint" event names where messages go; what follows it belongs to the reader.
  auto stream = std::make_shared<LegacyStream>();
  SseDataReader reader;
  std::vector<SseData> after;
  const auto deadline = std::chrono::steady_clock::now() + limits_.request_timeout;
  while (stream->post_url.empty()) {
    auto item = response->body->recv_for(deadline - std::chrono::steady_clock::now(), stop);
    if (!item || !*item) {
      response->body->close();
      return fail(EngineError::ai("mcp sse GET: the event stream named no endpoint"));
    }
    for (SseData& line : reader.feed(**item)) {
      if (!stream->post_url.empty()) {
        after.push_back(std::move(line));
        continue;
      }
      if (line.event != "endpoint") continue;
      auto base = net_guard::parse_url(url_);
      auto endpoint = base ? net_guard::resolve_url(*base, line.payload) : Result<net_guard::Url>(fail(base.error()));
      // Messages carry the credential: they go only where the stream came from.
      if (!endpoint || endpoint->scheme != base->scheme || endpoint->host != base->host ||
          endpoint->port_or_known_default() != base->port_or_known_default()) {
        response->body->close();
        return fail(EngineError::ai("mcp sse GET: the endpoint event names another origin"));
      }
      stream->post_url = endpoint->href();
    }
  }
  const std::string post_url = stream->post_url;
  stream->start(response->body, std::move(reader), std::move(after), [this, post_url](const json::Value& answer) {
    (void)post(post_url, answer, "answer", std::nullopt, Session{Era::LegacySse, std::nullopt, ""}, {});
  });
  return stream;
}

Result<json::Value> HttpMcpTransport::rpc(std::string_view method, json::Value params, std::stop_token stop) {
  Session seen = session();
  if (seen.era == Era::Stateless || seen.era == Era::Handshake) {
    auto posted = post_request(method, params, seen, stop);
    if (!posted) return fail(posted.error());
    // A session the server no longer knows: a new one, once.
    if (posted->refused && seen.id && (posted->status == 400 || posted->status == 404)) {
      auto renewed = start_session(seen, stop);
      if (!renewed) return fail(renewed.error());
      if (*renewed) posted = post_request(method, params, **renewed, stop);
      if (!posted) return fail(posted.error());
    }
    if (posted->refused) return fail(*posted->refused);
    return reply_of("http", method, posted->reply);
  }
  if (seen.era == Era::LegacySse) {
    std::shared_ptr<LegacyStream> legacy;
    {
      std::lock_guard lock(session_mutex_);
      legacy = legacy_;
    }
    if (legacy) {
      const std::uint64_t id = take_id();
      const Session form{Era::LegacySse, std::nullopt, ""};
      auto posted = post(legacy->post_url, mcp_request(id, method, params), method, std::nullopt, form, stop);
      if (!posted) return fail(posted.error());
      if (posted->refused) return fail(*posted->refused);
      bool timed_out = false;
      auto reply = legacy->await(id, std::chrono::steady_clock::now() + limits_.request_timeout, stop, timed_out);
      if (reply) return reply_of("sse", method, *reply);
      if (stop.stop_requested()) {
        (void)post(legacy->post_url, cancelled_notification(id, kCancelReason), kMethodCancelled, std::nullopt, form,
                   {});
        return fail(EngineError::ai(fmt::format("mcp sse {}: cancelled", method)).with(EngineError::Cause::Cancelled));
      }
      if (timed_out) {
        return fail(EngineError::ai(fmt::format("mcp sse {}: no reply within {} s", method,
                                                std::chrono::duration_cast<std::chrono::seconds>(limits_.request_timeout)
                                                    .count()))
                        .with(EngineError::Cause::TimedOut));
      }
      // The stream ended: the server went away, and the next request starts afresh.
      shutdown();
      return fail(EngineError::ai(fmt::format("mcp sse {}: the server closed its event stream", method)));
    }
  }

  // Unknown: the form the entry fixed, else the stateless form first.
  if (wanted_ == McpEra::LegacySse) {
    auto ready = become_legacy(stop);
    if (!ready) return fail(ready.error());
    return rpc(method, std::move(params), std::move(stop));
  }
  if (wanted_ == McpEra::Handshake) {
    auto made = start_session(seen, stop);
    if (!made) return fail(made.error());
    if (!*made) return fail(EngineError::ai(fmt::format("mcp http {}: the server refuses the handshake", method)));
    return rpc(method, std::move(params), std::move(stop));
  }
  auto posted = post_request(method, params, seen, stop);
  if (!posted) return fail(posted.error());
  const bool wants_session = wanted_ == McpEra::Auto && (posted->refused ? refuses_the_form(posted->status)
                                                                          : method_not_found(posted->reply));
  if (!wants_session) {
    if (posted->refused) return fail(*posted->refused);
    {
      std::lock_guard lock(session_mutex_);
      if (session_.era == Era::Unknown) session_.era = Era::Stateless;
    }
    return reply_of("http", method, posted->reply);
  }
  auto made = start_session(seen, stop);
  // A server that knows no handshake either: its own answer to the request stands.
  if (!made && !posted->refused) return reply_of("http", method, posted->reply);
  if (!made) return fail(made.error());
  if (!*made) {
    // Not even "initialize" may be posted here: a server of the old HTTP+SSE transport.
    auto ready = become_legacy(stop);
    if (!ready) return fail(ready.error());
  }
  return rpc(method, std::move(params), std::move(stop));
}

Result<void> HttpMcpTransport::become_legacy(std::stop_token stop) {
  std::lock_guard one_at_a_time(handshake_mutex_);
  if (session().era == Era::LegacySse) return {};
  auto legacy = open_legacy(stop);
  if (!legacy) return fail(legacy.error());
  {
    std::lock_guard lock(session_mutex_);
    session_ = {Era::LegacySse, std::nullopt, ""};
    legacy_ = *legacy;
  }
  Result<json::Value> ready = rpc(kMethodInitialize, initialize_params(kMcpHandshakeVersion), stop);
  if (ready) {
    auto done = post((*legacy)->post_url, mcp_notification(kMethodInitialized), kMethodInitialized, std::nullopt,
                     Session{Era::LegacySse, std::nullopt, ""}, stop);
    if (!done) ready = fail(done.error());
    if (done && done->refused) ready = fail(*done->refused);
  }
  if (!ready) {
    shutdown();
    return fail(ready.error());
  }
  return {};
}

}  // namespace corvane::mcp
