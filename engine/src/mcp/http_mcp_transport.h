#pragma once
// `HttpMcpTransport`: an MCP server reached over HTTP, whichever era of the protocol it
// speaks. Serves the `Http` and `Sse` kinds alike. The first request finds out, and the
// transport keeps what it found until `shutdown`:
//   - Stateless (the newest revision): every request is one POST carrying the client's `_meta`
//     (`with_stateless_meta`), its reply one JSON document or picked from the event stream of
//     the response (`parse_rpc_reply`). Probed first with "server/discover", which only a
//     server of that revision answers naming it (`names_stateless_revision`).
//   - Handshake (streamable HTTP): when the probe is refused (HTTP 400, 404 or 405, a JSON-RPC
//     error, an answer that names no stateless revision), "initialize" (asking `kMcpHandshakeVersion`) and
//     "notifications/initialized" are posted first; a version the client does not speak in the
//     answer ends it. The server's `Mcp-Session-Id` and the negotiated `MCP-Protocol-Version` go
//     on every later request. A 400 or 404 for the known session starts a new one, once per
//     request; `shutdown` ends the session with a DELETE.
//   - Legacy SSE (HTTP+SSE): when even the "initialize" POST gets 400, 404 or 405, a GET opens
//     the server's event stream; its "endpoint" event names the URL (on the same origin) that
//     messages are posted to, and replies come back on the stream. A stream that ended or a
//     POST that failed ends the session: the next request opens a new stream (a server that
//     restarted is found again).
// In an event stream (of a POST or the GET) the server's requests are answered (`ping` with an
// empty result, anything else "Method not found") and its notifications are passed over; on
// the GET stream, which calls share, more than `max_server_requests` of them with no reply
// between ends the session as their bound ends a call. A
// caller's stop ends its request at once and posts "notifications/cancelled" for it.
//
// One call has one time limit (`HttpLimits::request_timeout`) for everything it sends: the
// probe, the handshake, the request and the answers to the server's requests inside its reply,
// of which it answers at most `max_server_requests`.
//
// Before every request the URL passes the outbound URL guard (loopback and private networks
// allowed: MCP servers are often local) and the connection goes only to the addresses the
// guard vetted. Redirects are not followed. The authentication (a bearer token or one header)
// is a secret: it appears in no error and no log.
//
// Safe from any thread; requests run side by side, each with its own id; a new session is
// made by one request at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mcp/mcp_transport.h"
#include "net/http_client.h"

namespace corvane::mcp {

struct HttpLimits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // The whole exchange: sending, waiting and reading the body.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};
  std::size_t max_body_bytes = 16u * 1024 * 1024;
  // Requests the server may send inside one call before the call ends.
  std::size_t max_server_requests = kMaxServerRequestsPerCall;
};

class HttpMcpTransport final : public McpTransport {
 public:
  enum class Era : std::uint8_t { Unknown, Stateless, Handshake, LegacySse };

  // `era` other than Auto fixes the form: Stateless never makes a session, Handshake makes one
  // before the first request, LegacySse opens the event stream before it.
  HttpMcpTransport(std::string url, std::optional<McpAuth> auth, HttpLimits limits = {}, McpEra era = McpEra::Auto);
  ~HttpMcpTransport() override;

  bool is_http() const override { return true; }
  // Forgets the era and the session, ends a handshake-era session at the server (DELETE, a few
  // seconds at most) and closes a legacy event stream: the next request finds out again.
  void shutdown() override;

  // Errors: the guard's own (Ai, "egress refused: …", "bad url …"); Ai "mcp http {method}:
  // {client's text}" when nothing or no head came back; "mcp http {method}: read body: {}"
  // (also "body exceeds 16 MiB"); "mcp http {method}: HTTP {status}: {first 200 characters of
  // the body}"; `parse_rpc_reply`'s; "mcp http {method}: rpc error: {error as JSON}"; over a
  // legacy stream "mcp sse {method}: …" (timed out, cancelled, the stream ended); "mcp http
  // {method}: no reply within {n} s" (TimedOut) when the call's time ran out between its
  // exchanges; "mcp http {method}: the server sent more than {n} requests inside one call";
  // "mcp http initialize: the server chose protocol version …" (`negotiated_version`).
  Result<json::Value> rpc(std::string_view method, json::Value params, std::stop_token stop) override;

  // What the transport found the server to speak; Unknown before the first answer.
  Era era() const;

 private:
  struct Session {
    Era era = Era::Unknown;
    std::optional<std::string> id;  // the server's Mcp-Session-Id
    std::string version;            // the negotiated MCP-Protocol-Version; "" before a handshake
  };
  struct Posted;
  struct CallBudget;
  class LegacyStream;

  std::uint64_t take_id();
  Session session() const;
  std::shared_ptr<LegacyStream> current_legacy() const;
  // Forgets the era and `stale`, if it is still the legacy stream, and closes it.
  void drop_legacy(const std::shared_ptr<LegacyStream>& stale);
  // Sets the era found, unless another request set one first.
  void settle_era(Era era);
  // Tells the server the handshake-era session `ended` is over (DELETE).
  void end_session(const Session& ended) const;
  EngineError out_of_time(std::string_view method) const;

  Result<json::Value> call(std::string_view method, json::Value params, CallBudget& budget, std::stop_token stop);
  // One POST of `message`; for a request (`id`) its reply, read from JSON or an event stream.
  // Errors are worded with `method`.
  Result<Posted> post(const std::string& url, const json::Value& message, std::string_view method,
                      std::optional<std::uint64_t> id, const Session& session, CallBudget& budget,
                      std::stop_token stop) const;
  // A request of `method`, its errors worded with `label` (the caller's method for a probe).
  Result<Posted> post_request(std::string_view method, const json::Value& params, std::string_view label,
                              const Session& session, CallBudget& budget, std::stop_token stop);
  // A new session in place of `seen` (the caller's snapshot); none when the server refuses the
  // "initialize" POST itself, which is an HTTP+SSE server's answer.
  Result<std::optional<Session>> start_session(const Session& seen, CallBudget& budget, std::stop_token stop);
  Result<std::shared_ptr<LegacyStream>> open_legacy(CallBudget& budget, std::stop_token stop);
  // Opens the event stream and runs the handshake over it, unless another request did.
  Result<void> become_legacy(CallBudget& budget, std::stop_token stop);
  // A request over the legacy stream, opening a new one when the last ended.
  Result<json::Value> legacy_call(std::string_view method, json::Value params, CallBudget& budget,
                                  std::stop_token stop);
  Result<json::Value> legacy_exchange(const std::shared_ptr<LegacyStream>& legacy, std::string_view method,
                                      const json::Value& params, CallBudget& budget, std::stop_token stop);

  // Set at construction, then read-only.
  const std::string url_;
  const std::optional<McpAuth> auth_;
  const HttpLimits limits_;
  const McpEra wanted_;
  const net::HttpClient client_;

  std::mutex id_mutex_;
  std::uint64_t next_id_ = 1;  // guarded by id_mutex_
  // Held while a session is made, so one request makes it and the others use it.
  std::mutex handshake_mutex_;
  mutable std::mutex session_mutex_;
  Session session_;                        // guarded by session_mutex_
  std::shared_ptr<LegacyStream> legacy_;   // guarded by session_mutex_; set in the LegacySse era
};

}  // namespace corvane::mcp
