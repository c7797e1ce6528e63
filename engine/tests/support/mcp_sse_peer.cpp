/*
 * Plays a server whose replies travel on another connection than the requests: the POST handler
 * queues events in `outbox_` and answers 202, and the chunked body of the open GET takes them out
 * and writes them. `mutex_` and `changed_` join the two sides. The session number decides which
 * stream may go on: a new GET or `restart` raises it, and a stream holding an older number ends.
 */
#include "support/mcp_sse_peer.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace corvane::testing {
namespace {

// The request must have an "id", which the POST handler checks before calling.
nlohmann::json sse_reply_to(const nlohmann::json& request) {
  const std::string method = request.value("method", "");
  nlohmann::json result = nlohmann::json::object();
  if (method == "initialize") {
    result = {{"protocolVersion", "2024-11-05"}, {"capabilities", nlohmann::json::object()},
              {"serverInfo", {{"name", "sse-peer"}, {"version", "1"}}}};
  } else if (method == "tools/list") {
    result = {{"tools", nlohmann::json::array({{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}})}};
  }
  return {{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}};
}

}  // namespace

McpSsePeer::McpSsePeer() {
  server_.routes().Get("/sse", [this](const httplib::Request& request, httplib::Response& response) {
    int session = 0;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(recorded_request(request));
      session = ++session_;
      known_ = true;
      // Replies still queued for the previous session must not reach the new stream.
      outbox_.clear();
    }
    changed_.notify_all();  // an older stream ends
    respond_chunked(response, "text/event-stream",
                    [this, session](const ChunkWriter& write) { stream_events(session, write); });
  });
  server_.routes().Post("/message", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    requests_.push_back(recorded_request(request));
    // The number alone is not enough: after `forget_session` it still matches, and `known_` is
    // what turns the POST away.
    if (!known_ || request.get_param_value("session") != std::to_string(session_)) {
      response.status = 404;
      response.set_content("Could not find session", "text/plain");
      return;
    }
    auto message = nlohmann::json::parse(request.body, nullptr, false);
    // Notifications, and the client's answers to pings, lack an id or a method; they get the 202
    // and put nothing on the stream.
    if (message.is_object() && message.contains("method") && message.contains("id")) {
      // With a count of 2 the stream carries pings "p0" and "p1", then the reply; the numbering
      // starts over for the next request.
      for (int n = 0; message["method"] == pinged_method_ && n < pings_; ++n) {
        const nlohmann::json ping{{"jsonrpc", "2.0"}, {"id", "p" + std::to_string(n)}, {"method", "ping"}};
        outbox_.push_back("event: message\ndata: " + ping.dump() + "\n\n");
      }
      outbox_.push_back("event: message\ndata: " + sse_reply_to(message).dump() + "\n\n");
      changed_.notify_all();
    }
    response.status = 202;
  });
  server_.start();
}

// Stops the server explicitly because members are destroyed in reverse order: the mutex, condition
// and queue that handlers use would go before `server_`.
McpSsePeer::~McpSsePeer() {
  server_.stop();
}

void McpSsePeer::stream_events(int session, const ChunkWriter& write) {
  if (!write("event: endpoint\ndata: /message?session=" + std::to_string(session) + "\n\n")) return;
  const std::stop_token stopping = server_.stopping();
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, stopping, [&] { return session_ != session || !outbox_.empty(); });
    // Checked before taking an event, since the queue may be empty or already belong to a newer
    // session.
    if (stopping.stop_requested() || session_ != session) return;
    std::string event = std::move(outbox_.front());
    outbox_.pop_front();
    // The event is already moved out of the queue, so the lock can be dropped while writing; a
    // slow client then does not block POST handlers or the test.
    lock.unlock();
    const bool sent = write(event);
    lock.lock();
    if (!sent) return;
  }
}

void McpSsePeer::restart() {
  {
    std::lock_guard lock(mutex_);
    // If session 1 was open this makes the number 2 with no stream behind it, and the next GET
    // opens session 3.
    ++session_;  // the open stream is no longer the current one and ends
    known_ = false;
    outbox_.clear();
  }
  changed_.notify_all();
}

void McpSsePeer::ping_before_replies_to(std::string method, int count) {
  std::lock_guard lock(mutex_);
  pinged_method_ = std::move(method);
  pings_ = count;
}

// Leaves the number alone and wakes nobody, so the open stream keeps waiting while its POSTs are
// refused.
void McpSsePeer::forget_session() {
  std::lock_guard lock(mutex_);
  known_ = false;
}

int McpSsePeer::streams_opened() const {
  std::lock_guard lock(mutex_);
  int opened = 0;
  // "/sse" is the one GET route, so each recorded GET stands for one stream, ended ones included.
  for (const auto& request : requests_) opened += request.method == "GET" ? 1 : 0;
  return opened;
}

std::vector<RecordedRequest> McpSsePeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace corvane::testing
