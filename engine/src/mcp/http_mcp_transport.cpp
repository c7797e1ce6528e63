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
// How long a message the caller does not wait on may take: a cancel, an answer on the old
// event stream, the end of a session.
constexpr std::chrono::milliseconds kNoticeLimit{5000};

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

// A request that reaches only the vetted addresses of the URL's host, with the server's
// authorization after `headers`; the egress guard's refusal when the host may not be reached.
Result<net::HttpRequest> guarded_request(std::string method, const std::string& url,
                                         std::vector<net::HttpHeader> headers, const std::optional<McpAuth>& auth,
                                         std::chrono::milliseconds connect_timeout, std::chrono::milliseconds timeout) {
  auto vetted = net_guard::check_egress_url(url, true);
  if (!vetted) return fail(vetted.error());
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = url;
  request.headers = std::move(headers);
  apply_auth(request, auth);
  request.connect_timeout = connect_timeout;
  request.timeout = timeout;
  for (const auto& address : vetted->addresses) request.pinned_addresses.push_back(address.to_string());
  return request;
}

bool is_id(const json::Value& message, std::uint64_t id) {
  auto found = message.find("id");
  return found != message.end() && *found == json::Value(id);
}

bool refuses_the_form(int status) { return status == 400 || status == 404 || status == 405; }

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
// server's requests, and marks the stream ended when it closes. A server that sends more than
// `max_requests` requests with no reply between them is flooding it: nothing more is answered
// or taken, and the stream reads as ended and flooded. Shared by the transport and its
// requests; safe from any thread.
class HttpMcpTransport::LegacyStream {
 public:
  std::string post_url;  // set before the reader starts, then read-only

  ~LegacyStream() { close(); }

  void start(std::shared_ptr<net::HttpBodyChannel> body, SseDataReader reader, std::vector<SseData> pending,
             std::size_t max_requests, std::function<void(const json::Value&)> answer) {
    body_ = body;
    max_requests_ = max_requests;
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

  bool flooded() const {
    std::lock_guard lock(mutex_);
    return flooded_;
  }

 private:
  void take(const std::vector<SseData>& lines, const std::function<void(const json::Value&)>& answer) {
    for (const SseData& line : lines) {
      auto message = rpc_message(line.payload);
      if (!message) continue;
      if (auto reply = answer_server_request(*message)) {
        {
          std::lock_guard lock(mutex_);
          if (flooded_) return;
          if (++asked_since_reply_ > max_requests_) {
            flooded_ = ended_ = true;
            arrived_.notify_all();
            return;
          }
        }
        answer(*reply);
        continue;
      }
      auto id = message->find("id");
      if (message->contains("method") || id == message->end() || !id->is_number_unsigned()) continue;
      const std::uint64_t key = id->get<std::uint64_t>();
      std::lock_guard lock(mutex_);
      if (flooded_) return;
      asked_since_reply_ = 0;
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
  bool flooded_ = false;                          // guarded by mutex_
  std::size_t asked_since_reply_ = 0;             // guarded by mutex_; the server's requests since a reply
  std::size_t max_requests_ = kMaxServerRequestsPerCall;  // set before the reader starts
};

// One call's bounds, shared by every exchange the call makes: the handshake, the request, the
// answers to the server's requests inside its reply.
struct HttpMcpTransport::CallBudget {
  std::chrono::steady_clock::time_point deadline;
  std::size_t server_requests = 0;  // answered so far

  std::chrono::milliseconds left() const {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  }
};

HttpMcpTransport::HttpMcpTransport(std::string url, std::optional<McpAuth> auth, HttpLimits limits, McpEra era)
    : url_(std::move(url)), auth_(std::move(auth)), limits_(limits), wanted_(era), client_(make_client(limits_)) {}

HttpMcpTransport::~HttpMcpTransport() { shutdown(); }

void HttpMcpTransport::shutdown() {
  Session ended;
  std::shared_ptr<LegacyStream> legacy;
  {
    std::lock_guard lock(session_mutex_);
    ended = std::exchange(session_, {});
    legacy = std::move(legacy_);
  }
  if (legacy) legacy->close();
  if (ended.era == Era::Handshake && ended.id) end_session(ended);
}

void HttpMcpTransport::end_session(const Session& ended) const {
  auto request = guarded_request("DELETE", url_,
                                 {{std::string(kSessionHeader), *ended.id}, {std::string(kVersionHeader), ended.version}},
                                 auth_, std::min(limits_.connect_timeout, kNoticeLimit), kNoticeLimit);
  if (!request) return;
  // The server may not offer the end (405) or be gone already: either way the session is over here.
  if (auto response = client_.stream(std::move(*request), {}, {})) response->body->close();
}

HttpMcpTransport::Era HttpMcpTransport::era() const { return session().era; }

HttpMcpTransport::Session HttpMcpTransport::session() const {
  std::lock_guard lock(session_mutex_);
  return session_;
}

std::shared_ptr<HttpMcpTransport::LegacyStream> HttpMcpTransport::current_legacy() const {
  std::lock_guard lock(session_mutex_);
  return legacy_;
}

void HttpMcpTransport::drop_legacy(const std::shared_ptr<LegacyStream>& stale) {
  {
    std::lock_guard lock(session_mutex_);
    if (legacy_ != stale) return;  // another request replaced it already
    session_ = {};
    legacy_.reset();
  }
  stale->close();
}

std::uint64_t HttpMcpTransport::take_id() {
  std::lock_guard lock(id_mutex_);
  std::uint64_t id = next_id_;
  if (next_id_ != std::numeric_limits<std::uint64_t>::max()) ++next_id_;
  return id;
}

EngineError HttpMcpTransport::out_of_time(std::string_view method) const {
  return EngineError::ai(fmt::format("mcp http {}: no reply within {} s", method,
                                     std::chrono::duration_cast<std::chrono::seconds>(limits_.request_timeout).count()))
      .with(EngineError::Cause::TimedOut);
}

Result<HttpMcpTransport::Posted> HttpMcpTransport::post(const std::string& url, const json::Value& message,
                                                         std::string_view method, std::optional<std::uint64_t> id,
                                                         const Session& session, CallBudget& budget,
                                                         std::stop_token stop) const {
  const auto left = budget.left();
  if (left.count() <= 0) return fail(out_of_time(method));
  std::vector<net::HttpHeader> headers{{"Accept", "application/json, text/event-stream"},
                                       {"Content-Type", "application/json"}};
  if (session.id) headers.push_back({std::string(kSessionHeader), *session.id});
  if (!session.version.empty()) headers.push_back({std::string(kVersionHeader), session.version});
  auto request = guarded_request("POST", url, std::move(headers), auth_, std::min(limits_.connect_timeout, left), left);
  if (!request) return fail(request.error());
  request->body = json::to_compact(message);

  auto response = client_.stream(std::move(*request), {}, stop);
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
  std::optional<EngineError> broke;  // why the stream's own messages end the call
  // Messages of an event stream as they come: the server's requests answered, within the
  // call's time and bound, the reply kept. True once the reply came or the call must end.
  auto take = [&](const std::vector<SseData>& lines) {
    for (const SseData& line : lines) {
      auto message = rpc_message(line.payload);
      if (!message) continue;
      if (auto answer = answer_server_request(*message)) {
        if (++budget.server_requests > limits_.max_server_requests) {
          broke = too_many_server_requests("http", method, limits_.max_server_requests);
          return true;
        }
        auto answered = post(url, *answer, method, std::nullopt, session, budget, stop);
        if (!answered && answered.error().is(EngineError::Cause::TimedOut)) {
          broke = out_of_time(method);
          return true;
        }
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
  if (broke) return fail(*broke);
  const std::string body = charset_to_utf8_lossy(raw, charset_of(content_type));
  if (!ok) {
    posted.refused = EngineError::ai(
        fmt::format("mcp http {}: HTTP {}: {}", method, net::http_status_text(response->status), take_chars(body, 200)));
    return posted;
  }
  if (!id) return posted;  // a notification or an answer: nothing comes back
  if (streamed) {
    take(reader.finish());
    if (broke) return fail(*broke);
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
                                                                 std::string_view label, const Session& session,
                                                                 CallBudget& budget, std::stop_token stop) {
  const std::uint64_t id = take_id();
  auto posted = post(url_, mcp_request(id, method, params), label, id, session, budget, stop);
  if (!posted && posted.error().is(EngineError::Cause::Cancelled)) {
    // Told after the fact, on a fresh exchange of its own short time.
    CallBudget notice{std::chrono::steady_clock::now() + kNoticeLimit};
    (void)post(url_, cancelled_notification(id, kCancelReason), kMethodCancelled, std::nullopt, session, notice, {});
  }
  return posted;
}

Result<std::optional<HttpMcpTransport::Session>> HttpMcpTransport::start_session(const Session& seen,
                                                                                 CallBudget& budget,
                                                                                 std::stop_token stop) {
  std::lock_guard one_at_a_time(handshake_mutex_);
  {
    // Another request made one meanwhile: that one serves.
    Session now = session();
    if (now.era != seen.era || now.id != seen.id) return std::optional<Session>(now);
  }
  auto answered =
      post_request(kMethodInitialize, initialize_params(), kMethodInitialize, Session{}, budget, stop);
  if (!answered) return fail(answered.error());
  if (answered->refused) {
    if (refuses_the_form(answered->status)) return std::optional<Session>();
    return fail(*answered->refused);
  }
  auto result = reply_of("http", kMethodInitialize, answered->reply);
  if (!result) return fail(result.error());
  auto version = negotiated_version(*result);
  if (!version) return fail(EngineError::ai(fmt::format("mcp http initialize: {}", version.error().message())));
  Session made{Era::Handshake, answered->session, std::move(*version)};
  auto initialized =
      post(url_, mcp_notification(kMethodInitialized), kMethodInitialized, std::nullopt, made, budget, stop);
  if (!initialized) return fail(initialized.error());
  if (initialized->refused) return fail(*initialized->refused);
  std::lock_guard lock(session_mutex_);
  session_ = made;
  return std::optional<Session>(made);
}

Result<std::shared_ptr<HttpMcpTransport::LegacyStream>> HttpMcpTransport::open_legacy(CallBudget& budget,
                                                                                    std::stop_token stop) {
  const auto left = budget.left();
  if (left.count() <= 0) return fail(out_of_time("GET"));
  auto request = guarded_request("GET", url_, {{"Accept", "text/event-stream"}}, auth_,
                                 std::min(limits_.connect_timeout, left), net::kNoOverallLimit);
  if (!request) return fail(request.error());
  net::StreamOptions options;
  options.head_timeout = left;
  auto response = client_.stream(std::move(*request), options);
  if (!response) return fail(EngineError::ai(fmt::format("mcp sse GET: {}", response.error().message())));
  if (response->status < 200 || response->status > 299) {
    response->body->close();
    return fail(EngineError::ai(fmt::format("mcp sse GET: HTTP {}", net::http_status_text(response->status))));
  }
  // The first "endpoint" event names where messages go; what follows it belongs to the reader.
  auto stream = std::make_shared<LegacyStream>();
  SseDataReader reader;
  std::vector<SseData> after;
  while (stream->post_url.empty()) {
    auto item = response->body->recv_for(budget.deadline - std::chrono::steady_clock::now(), stop);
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
  auto answer = [this, post_url](const json::Value& message) {
    CallBudget notice{std::chrono::steady_clock::now() + kNoticeLimit};
    (void)post(post_url, message, "answer", std::nullopt, Session{Era::LegacySse, std::nullopt, ""}, notice, {});
  };
  stream->start(response->body, std::move(reader), std::move(after), limits_.max_server_requests, std::move(answer));
  return stream;
}

Result<json::Value> HttpMcpTransport::rpc(std::string_view method, json::Value params, std::stop_token stop) {
  CallBudget budget{std::chrono::steady_clock::now() + limits_.request_timeout};
  return call(method, std::move(params), budget, std::move(stop));
}

Result<json::Value> HttpMcpTransport::call(std::string_view method, json::Value params, CallBudget& budget,
                                           std::stop_token stop) {
  Session seen = session();
  if (seen.era == Era::Stateless || seen.era == Era::Handshake) {
    if (seen.era == Era::Stateless) params = with_stateless_meta(std::move(params));
    auto posted = post_request(method, params, method, seen, budget, stop);
    if (!posted) return fail(posted.error());
    // A session the server no longer knows: a new one, once.
    if (posted->refused && seen.id && (posted->status == 400 || posted->status == 404)) {
      auto renewed = start_session(seen, budget, stop);
      if (!renewed) return fail(renewed.error());
      if (*renewed) posted = post_request(method, params, method, **renewed, budget, stop);
      if (!posted) return fail(posted.error());
    }
    if (posted->refused) return fail(*posted->refused);
    return reply_of("http", method, posted->reply);
  }
  if (seen.era == Era::LegacySse) return legacy_call(method, std::move(params), budget, std::move(stop));

  // Unknown: the form the entry fixed, else a probe of the stateless revision.
  switch (wanted_) {
    case McpEra::LegacySse: {
      auto ready = become_legacy(budget, stop);
      if (!ready) return fail(ready.error());
      return call(method, std::move(params), budget, std::move(stop));
    }
    case McpEra::Handshake: {
      auto made = start_session(seen, budget, stop);
      if (!made) return fail(made.error());
      if (!*made) return fail(EngineError::ai(fmt::format("mcp http {}: the server refuses the handshake", method)));
      return call(method, std::move(params), budget, std::move(stop));
    }
    case McpEra::Stateless: settle_era(Era::Stateless); return call(method, std::move(params), budget, std::move(stop));
    case McpEra::Auto: break;
  }
  auto probed = post_request(kMethodDiscover, with_stateless_meta(json::Value::object()), method, seen, budget, stop);
  if (!probed) return fail(probed.error());
  if (probed->refused && !refuses_the_form(probed->status)) return fail(*probed->refused);
  if (!probed->refused && names_stateless_revision(reply_result(probed->reply))) {
    settle_era(Era::Stateless);
    return call(method, std::move(params), budget, std::move(stop));
  }
  // Refused, or answered as no stateless server would: a server of the handshake era, or of
  // the old HTTP+SSE transport.
  auto made = start_session(seen, budget, stop);
  if (!made) return fail(made.error());
  if (!*made) {
    // Not even "initialize" may be posted here: a server of the old HTTP+SSE transport.
    auto ready = become_legacy(budget, stop);
    if (!ready) return fail(ready.error());
  }
  return call(method, std::move(params), budget, std::move(stop));
}

void HttpMcpTransport::settle_era(Era era) {
  std::lock_guard lock(session_mutex_);
  if (session_.era == Era::Unknown) session_.era = era;
}

Result<json::Value> HttpMcpTransport::legacy_call(std::string_view method, json::Value params, CallBudget& budget,
                                                  std::stop_token stop) {
  std::shared_ptr<LegacyStream> legacy = current_legacy();
  if (!legacy || legacy->ended()) {
    // The server closed its event stream (it went away, or restarted): a new one serves.
    if (legacy) drop_legacy(legacy);
    auto ready = become_legacy(budget, stop);
    if (!ready) return fail(ready.error());
    legacy = current_legacy();
    if (!legacy) return fail(EngineError::ai(fmt::format("mcp sse {}: the server closed its event stream", method)));
  }
  return legacy_exchange(legacy, method, params, budget, std::move(stop));
}

Result<json::Value> HttpMcpTransport::legacy_exchange(const std::shared_ptr<LegacyStream>& legacy,
                                                      std::string_view method, const json::Value& params,
                                                      CallBudget& budget, std::stop_token stop) {
  const std::uint64_t id = take_id();
  const Session form{Era::LegacySse, std::nullopt, ""};
  auto posted = post(legacy->post_url, mcp_request(id, method, params), method, std::nullopt, form, budget, stop);
  if (!posted || posted->refused) {
    // The session's URL no longer takes messages: the next request opens a new session.
    drop_legacy(legacy);
    return fail(posted ? *posted->refused : posted.error());
  }
  bool timed_out = false;
  auto reply = legacy->await(id, budget.deadline, stop, timed_out);
  if (reply) return reply_of("sse", method, *reply);
  if (stop.stop_requested()) {
    CallBudget notice{std::chrono::steady_clock::now() + kNoticeLimit};
    (void)post(legacy->post_url, cancelled_notification(id, kCancelReason), kMethodCancelled, std::nullopt, form,
               notice, {});
    return fail(EngineError::ai(fmt::format("mcp sse {}: cancelled", method)).with(EngineError::Cause::Cancelled));
  }
  if (timed_out) {
    return fail(EngineError::ai(fmt::format("mcp sse {}: no reply within {} s", method,
                                            std::chrono::duration_cast<std::chrono::seconds>(limits_.request_timeout)
                                                .count()))
                    .with(EngineError::Cause::TimedOut));
  }
  // The stream ended: the server went away (or flooded it), and the next request starts afresh.
  drop_legacy(legacy);
  if (legacy->flooded()) return fail(too_many_server_requests("sse", method, limits_.max_server_requests));
  return fail(EngineError::ai(fmt::format("mcp sse {}: the server closed its event stream", method)));
}

Result<void> HttpMcpTransport::become_legacy(CallBudget& budget, std::stop_token stop) {
  std::lock_guard one_at_a_time(handshake_mutex_);
  if (auto legacy = current_legacy(); legacy && !legacy->ended()) return {};
  auto legacy = open_legacy(budget, stop);
  if (!legacy) return fail(legacy.error());
  {
    std::lock_guard lock(session_mutex_);
    session_ = {Era::LegacySse, std::nullopt, ""};
    legacy_ = *legacy;
  }
  Result<json::Value> ready = legacy_exchange(*legacy, kMethodInitialize, initialize_params(), budget, stop);
  if (ready) {
    if (auto version = negotiated_version(*ready); !version) {
      ready = fail(EngineError::ai(fmt::format("mcp sse initialize: {}", version.error().message())));
    }
  }
  if (ready) {
    auto done = post((*legacy)->post_url, mcp_notification(kMethodInitialized), kMethodInitialized, std::nullopt,
                     Session{Era::LegacySse, std::nullopt, ""}, budget, stop);
    if (!done) ready = fail(done.error());
    if (done && done->refused) ready = fail(*done->refused);
  }
  if (!ready) {
    drop_legacy(*legacy);
    return fail(ready.error());
  }
  return {};
}

}  // namespace corvane::mcp
