#pragma once
// Fake model servers on the loopback server, for the model clients' tests:
//   - `FakeOllamaServer`: "/api/chat" (a streamed request gets its reply as chunked NDJSON,
//     piece by piece; a one-shot one gets it whole), "/api/tags" and "/api/pull" (by default
//     {"status":"success"} once, as a server answers a pull asked with "stream": false);
//   - `FakeRelay`: the planner relay's "/v1/{slug}/complete", the reply text followed by a
//     usage trailer after U+001E, cut into whatever pieces the test chooses.
// Both record every request (path, headers, body) and answer with the scripted reply, which
// a test may change between calls. A reply may be held open after its pieces until the test
// opens `release` (or the server stops), for cancellation tests.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace corvane::testing {

struct FakeRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;

  std::string header(const std::string& name) const;
};

struct FakeReply {
  int status = 200;
  std::vector<std::string> pieces;  // a streamed reply sends each as its own chunk
  bool hold_open = false;           // after the pieces, wait for `release`
};

// Base of the two fakes: one loopback server, a log of requests, the scripted replies.
class FakeModelServer {
 public:
  virtual ~FakeModelServer() = default;

  std::string base_url() const { return server_.base_url(); }
  std::vector<FakeRequest> requests() const;
  Gate& release() { return release_; }
  void stop() { server_.stop(); }

 protected:
  FakeModelServer() = default;
  void record(const httplib::Request& request);
  // Answers with `reply`: chunked piece by piece when `streamed` and 2xx, else whole.
  void answer(httplib::Response& response, const FakeReply& reply, bool streamed, const std::string& content_type);

  LoopbackServer server_;
  mutable std::mutex mutex_;
  std::vector<FakeRequest> requests_;
  Gate release_;
};

class FakeOllamaServer final : public FakeModelServer {
 public:
  explicit FakeOllamaServer(LoopbackAddress address = LoopbackAddress::V4);
  ~FakeOllamaServer() override { stop(); }

  void set_chat_reply(FakeReply reply);
  void set_tags_reply(int status, std::string body);
  void set_pull_reply(FakeReply reply);

  // One NDJSON line of a chat stream, with its line feed.
  static std::string chat_line(const std::string& content, bool done = false);

 private:
  FakeReply chat_reply_;
  int tags_status_ = 200;
  std::string tags_body_ = R"({"models":[]})";
  FakeReply pull_reply_{200, {R"({"status":"success"})"}, false};
};

class FakeRelay final : public FakeModelServer {
 public:
  FakeRelay();
  ~FakeRelay() override { stop(); }

  void set_reply(FakeReply reply);

 private:
  FakeReply reply_;
};

}  // namespace corvane::testing
