#pragma once
// A fake OpenAI-compatible vendor on the loopback server: "POST {prefix}/chat/completions"
// (one-shot or server-sent events, chosen by the request's "stream" flag) and
// "GET {prefix}/models". Every request is recorded; each route answers with what the test
// set last (a status and a body, or a scripted event stream).
//
// Configure before calling the client; the handlers run on the server's threads and the
// recorded requests may be read from the test thread at any time.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace corvane::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, names as sent
  std::string body;
  std::string target;  // the request target as sent, percent-encoding intact (when recorded)

  // The first value of a header, by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
};

// What a fake records of a request it served: everything above, the target included.
RecordedRequest recorded_request(const httplib::Request& request);

struct CannedReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// A streamed reply: each piece leaves as its own chunk. With `fail_after_pieces`, the
// connection is cut after that many pieces, so the client sees the body fail.
struct EventStreamReply {
  std::vector<std::string> pieces;
  std::optional<std::size_t> fail_after_pieces;
  // Opened by the test to let the pieces after `hold_after_pieces` go out.
  std::shared_ptr<Gate> release;
  std::size_t hold_after_pieces = 0;
};

class FakeOpenAiServer {
 public:
  // Serves under "/v1" at once.
  FakeOpenAiServer();

  // "http://127.0.0.1:{port}/v1".
  std::string base_url() const { return server_.url("/v1"); }

  void set_chat_reply(CannedReply reply);
  void set_stream_reply(EventStreamReply reply);
  void set_models_reply(CannedReply reply);

  std::vector<RecordedRequest> requests() const;
  LoopbackServer& server() { return server_; }

 private:
  void record(const httplib::Request& request);

  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  CannedReply chat_reply_;
  std::optional<EventStreamReply> stream_reply_;
  CannedReply models_reply_;
  LoopbackServer server_;
};

// "data: {...}\n\n" for a delta holding `content`, with a finish reason when given.
std::string sse_content_event(const std::string& content, std::optional<std::string> finish_reason = std::nullopt);

}  // namespace corvane::testing
