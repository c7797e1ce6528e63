#include "mcp/http_mcp_transport.h"

#include <limits>

#include <fmt/format.h>

#include "core/overloaded.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "mcp/rpc_reply.h"
#include "net/http_status.h"
#include "net_guard/egress_guard.h"

namespace corvane::mcp {
namespace {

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

}  // namespace

HttpMcpTransport::HttpMcpTransport(std::string url, std::optional<McpAuth> auth, HttpLimits limits)
    : url_(std::move(url)), auth_(std::move(auth)), limits_(limits), client_(make_client(limits_)) {}

std::uint64_t HttpMcpTransport::take_id() {
  std::lock_guard lock(id_mutex_);
  std::uint64_t id = next_id_;
  if (next_id_ != std::numeric_limits<std::uint64_t>::max()) ++next_id_;
  return id;
}

Result<json::Value> HttpMcpTransport::rpc(std::string_view method, json::Value params, std::stop_token stop) {
  const std::uint64_t id = take_id();
  const json::Value message = mcp_request(id, method, std::move(params));
  auto vetted = net_guard::check_egress_url(url_, true);
  if (!vetted) return fail(vetted.error());

  net::HttpRequest request;
  request.method = "POST";
  request.url = url_;
  request.headers = {{"Accept", "application/json, text/event-stream"}, {"Content-Type", "application/json"}};
  apply_auth(request, auth_);
  request.body = json::to_compact(message);
  request.connect_timeout = limits_.connect_timeout;
  request.timeout = limits_.request_timeout;
  for (const auto& address : vetted->addresses) request.pinned_addresses.push_back(address.to_string());

  auto response = client_.stream(std::move(request), {}, std::move(stop));
  if (!response) {
    return fail(
        EngineError::ai(fmt::format("mcp http {}: {}", method, response.error().message())).with(response.error().cause()));
  }
  const std::string content_type = content_type_of(*response);
  std::string raw;
  while (auto item = response->body->recv()) {
    if (!*item) {
      return fail(EngineError::ai(fmt::format("mcp http {}: read body: {}", method, item->error().message()))
                      .with(item->error().cause()));
    }
    if (raw.size() + (*item)->size() > limits_.max_body_bytes) {
      response->body->close();
      return fail(EngineError::ai(fmt::format("mcp http {}: read body: body exceeds 16 MiB", method)));
    }
    raw += **item;
  }
  const std::string body = charset_to_utf8_lossy(raw, charset_of(content_type));
  if (response->status < 200 || response->status > 299) {
    return fail(EngineError::ai(
        fmt::format("mcp http {}: HTTP {}: {}", method, net::http_status_text(response->status), take_chars(body, 200))));
  }
  auto reply = parse_rpc_reply(content_type, body, id);
  if (!reply) return fail(reply.error());
  if (const json::Value* error = json::member(*reply, "error")) {
    return fail(EngineError::ai(fmt::format("mcp http {}: rpc error: {}", method, json::to_compact(*error))));
  }
  return reply_result(*reply);
}

}  // namespace corvane::mcp
