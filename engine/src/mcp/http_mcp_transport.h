#pragma once
// `HttpMcpTransport`: an MCP server reached over HTTP, whichever era of the protocol it
// speaks. Serves the `Http` and `Sse` kinds alike. The first request finds out, and the
// transport keeps what it found until `shutdown`:
//   - Stateless (the newest revision): every request is one POST, its reply one JSON document
//     or picked from the event stream of the response (`parse_rpc_reply`). Tried first.
//   - Handshake (streamable HTTP): when the stateless request is refused as a server that
//     wants a session (HTTP 400, 404 or 405, or "method not found"), "initialize" and
//     "notifications/initialized" are posted first; the server's `Mcp-Session-Id` and the
//     negotiated `MCP-Protocol-Version` go on every later request. A 400 or 404 for the known
//     session starts a new one, once per request.
//   - Legacy SSE (HTTP+SSE): when even the "initialize" POST gets 400, 404 or 405, a GET opens
//     the server's event stream; its "endpoint" event names the URL (on the same origin) that
//     messages are posted to, and replies come back on the stream.
// In an event stream (of a POST or the GET) the server's requests are answered (`ping` with an
// empty result, anything else "Method not found") and its notifications are passed over. A
// caller's stop ends its request at once and posts "notifications/cancelled" for it.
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
};

class HttpMcpTransport final : public McpTransport {
 public:
  enum class Era : std::uint8_t { Unknown, Stateless, Handshake, LegacySse };

  // `era` other than Auto fixes the form: Stateless never makes a session, Handshake makes one
  // before the first request, LegacySse opens the event stream before it.
  HttpMcpTransport(std::string url, std::optional<McpAuth> auth, HttpLimits limits = {}, McpEra era = McpEra::Auto);
  ~HttpMcpTransport() override;

  bool is_http() const override { return true; }
  // Forgets the era and the session and closes a legacy event stream: the next request finds
  // out again.
  void shutdown() override;

  // Errors: the guard's own (Ai, "egress refused: …", "bad url …"); Ai "mcp http {method}:
  // {client's text}" when nothing or no head came back; "mcp http {method}: read body: {}"
  // (also "body exceeds 16 MiB"); "mcp http {method}: HTTP {status}: {first 200 characters of
  // the body}"; `parse_rpc_reply`'s; "mcp http {method}: rpc error: {error as JSON}"; over a
  // legacy stream "mcp sse {method}: …" (timed out, cancelled, the stream ended).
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
  class LegacyStream;

  std::uint64_t take_id();
  Session session() const;
  // One POST of `message`; for a request (`id`) its reply, read from JSON or an event stream.
  Result<Posted> post(const std::string& url, const json::Value& message, std::string_view method,
                      std::optional<std::uint64_t> id, const Session& session, std::stop_token stop) const;
  Result<Posted> post_request(std::string_view method, const json::Value& params, const Session& session,
                              std::stop_token stop);
  // A new session in place of `seen` (the caller's snapshot); none when the server refuses the
  // "initialize" POST itself, which is an HTTP+SSE server's answer.
  Result<std::optional<Session>> start_session(const Session& seen, std::stop_token stop);
  Result<std::shared_ptr<LegacyStream>> open_legacy(std::stop_token stop);
  // Opens the event stream and runs the handshake over it, unless another request did.
  Result<void> become_legacy(std::stop_token stop);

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
