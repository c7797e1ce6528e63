#pragma once
// `HttpMcpTransport`: an MCP server reached by HTTP POST, one JSON-RPC request per exchange,
// its reply one JSON document or picked from a server-sent event stream (`parse_rpc_reply`).
// No handshake, no session: the transport keeps only its HTTP client (connections reused) and
// its id counter, and `shutdown` does nothing. Serves the `Http` and `Sse` kinds alike.
//
// Before every request the URL passes the outbound URL guard (loopback and private networks
// allowed: MCP servers are often local) and the connection goes only to the addresses the
// guard vetted. Redirects are not followed. The authentication (a bearer token or one header)
// is a secret: it appears in no error and no log.
//
// Safe from any thread; requests run side by side, each with its own id.

#include <chrono>
#include <cstddef>
#include <cstdint>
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
  HttpMcpTransport(std::string url, std::optional<McpAuth> auth, HttpLimits limits = {});

  bool is_http() const override { return true; }

  // Errors: the guard's own (Ai, "egress refused: …", "bad url …"); Ai "mcp http {method}:
  // {client's text}" when nothing or no head came back; "mcp http {method}: read body: {}"
  // (also "body exceeds 16 MiB"); "mcp http {method}: HTTP {status}: {first 200 characters of
  // the body}"; `parse_rpc_reply`'s; "mcp http {method}: rpc error: {error as JSON}".
  Result<json::Value> rpc(std::string_view method, json::Value params, std::stop_token stop) override;

 private:
  std::uint64_t take_id();

  // Set at construction, then read-only.
  const std::string url_;
  const std::optional<McpAuth> auth_;
  const HttpLimits limits_;
  const net::HttpClient client_;

  std::mutex id_mutex_;
  std::uint64_t next_id_ = 1;  // guarded by id_mutex_
};

}  // namespace corvane::mcp
