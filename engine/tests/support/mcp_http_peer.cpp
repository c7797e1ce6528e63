/*
 * Answers POSTs from a script the test may change while the server runs. A reply set for the
 * message's method wins; otherwise the session rules may answer, and the default reply covers the
 * rest. Reply, redirect target and stall are copied under the mutex and used after its release, so
 * a stalled handler does not block the test's setters. Requests are recorded before any of this,
 * so stalled and refused ones show up too.
 */
#include "support/mcp_http_peer.h"

#include <httplib.h>

#include <chrono>

#include <nlohmann/json.hpp>

namespace corvane::testing {
namespace {

// Dumping the id keeps its JSON type, so templates write {id} without quotes: 7 becomes 7 and "a"
// becomes "a" with its quotes. A body that is no JSON object, or has no id, gives null.
std::string with_id(std::string body, const std::string& request_body) {
  auto request = nlohmann::json::parse(request_body, nullptr, false);
  const std::string id = request.is_object() && request.contains("id") ? request["id"].dump() : "null";
  // The search resumes after the inserted text, so an id that itself contains "{id}" is not
  // expanded again.
  for (std::size_t at = body.find("{id}"); at != std::string::npos; at = body.find("{id}", at + id.size())) {
    body.replace(at, 4, id);
  }
  return body;
}

constexpr std::string_view kStatelessDiscovery =
    R"({"jsonrpc":"2.0","id":{id},"result":{"supportedVersions":["2026-07-28"],"capabilities":{"tools":{}},)"
    R"("serverInfo":{"name":"scripted-peer","version":"1"}}})";


}  // namespace

// The order of checks matters: "initialize" arrives before there is a session, and a message
// without an id gets 202 whatever session it names, so both are settled before the header is
// looked at.
bool McpHttpPeer::answer_in_session(const httplib::Request& request, httplib::Response& response) {
  auto message = nlohmann::json::parse(request.body, nullptr, false);
  const std::string method = message.is_object() ? message.value("method", "") : "";
  if (method == "initialize") {
    // One session is known at a time: a second "initialize" mints "s-2", and requests still naming
    // "s-1" then get 404.
    session_ = "s-" + std::to_string(++minted_);
    response.set_header("Mcp-Session-Id", session_);
    // Echoes the version the client asked for, so the handshake does not fail over versions.
    nlohmann::json result{{"protocolVersion", message["params"].value("protocolVersion", "")},
                          {"capabilities", nlohmann::json::object()},
                          {"serverInfo", {{"name", "session-peer"}, {"version", "1"}}}};
    response.set_content(nlohmann::json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump(),
                         "application/json");
    return false;
  }
  if (!message.contains("id")) {
    response.status = 202;
    return false;
  }
  const std::string session = request.get_header_value("Mcp-Session-Id");
  // Tested apart from the mismatch below because `session_` is empty too once forgotten; a missing
  // header would otherwise match it.
  if (session.empty()) {
    response.status = 400;
    response.set_content(R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Bad Request: Server not initialized"}})",
                         "application/json");
    return false;
  }
  if (session != session_) {
    response.status = 404;
    response.set_content(R"({"jsonrpc":"2.0","error":{"code":-32001,"message":"Session not found"}})",
                         "application/json");
    return false;
  }
  return true;
}

McpHttpPeer::McpHttpPeer() : reply_{200, "application/json", R"({"jsonrpc":"2.0","id":{id},"result":{"tools":[]}})"} {
  method_replies_["server/discover"] = {200, "application/json", std::string(kStatelessDiscovery)};
  server_.routes().Delete(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    requests_.push_back(recorded_request(request));
    if (!session_.empty() && request.get_header_value("Mcp-Session-Id") == session_) session_.clear();
    response.status = 200;
  });
  server_.routes().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    auto message = nlohmann::json::parse(request.body, nullptr, false);
    const std::string method = message.is_object() ? message.value("method", "") : "";
    CannedReply reply;
    std::string location;
    Stall stall;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(recorded_request(request));
      // The method's own reply also bypasses the session rules, so a test can script one method in
      // session mode without a valid session.
      auto own = method_replies_.find(method);
      reply = own != method_replies_.end() ? own->second : reply_;
      location = location_;
      stall = stall_;
      if (own == method_replies_.end() && sessions_ && !answer_in_session(request, response)) return;
    }
    // A message without a method is the client's answer to a server request; it is held while
    // ordinary requests go on being answered.
    if (stall == Stall::Answers && method.empty()) {
      // Nobody opens this gate: the wait ends when the server stops, or after five minutes.
      Gate never;
      never.wait(server_.stopping(), std::chrono::minutes(5));
      return;
    }
    if (stall == Stall::BeforeHead) {
      Gate never;
      never.wait(server_.stopping(), std::chrono::minutes(5));
      return;
    }
    response.status = reply.status;
    if (!location.empty()) response.set_header("Location", location);
    std::string body = with_id(std::move(reply.body), request.body);
    // The client gets a complete head and the first half of the body, 30 bytes of 60, then silence
    // until the server stops.
    if (stall == Stall::InBody) {
      respond_chunked(response, reply.content_type, [this, body = std::move(body)](const ChunkWriter& write) {
        write(body.substr(0, body.size() / 2));
        Gate never;
        never.wait(server_.stopping(), std::chrono::minutes(5));
      });
      return;
    }
    response.set_content(body, reply.content_type);
  });
  server_.start();
}

// Clears the redirect target as well, or the new reply would still carry the old "Location"
// header.
void McpHttpPeer::set_reply(CannedReply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
  location_.clear();
}

void McpHttpPeer::set_method_reply(std::string method, CannedReply reply) {
  std::lock_guard lock(mutex_);
  method_replies_[std::move(method)] = std::move(reply);
}

// The target is kept apart from the default reply, so replies set for a method carry the
// "Location" header too while it is set.
void McpHttpPeer::set_redirect(int status, std::string location) {
  std::lock_guard lock(mutex_);
  reply_ = CannedReply{status, "text/plain", ""};
  location_ = std::move(location);
}

// The discovery reply has to go, because a method's own reply is chosen ahead of the session rules
// and would still present a stateless server.
void McpHttpPeer::require_sessions() {
  std::lock_guard lock(mutex_);
  sessions_ = true;
  method_replies_.erase("server/discover");
}

// The mint counter is kept, so the next "initialize" gives an id no client has seen from this
// peer.
void McpHttpPeer::forget_sessions() {
  std::lock_guard lock(mutex_);
  session_.clear();
}

void McpHttpPeer::set_stall(Stall stall) {
  std::lock_guard lock(mutex_);
  stall_ = stall;
}

std::vector<RecordedRequest> McpHttpPeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace corvane::testing
