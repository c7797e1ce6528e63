#pragma once
// A scripted MCP server over HTTP on the loopback server, for the HTTP transport's tests: it
// answers "server/discover" as a stateless server does, and every other POST with the reply
// the test set last, "{id}" in its body replaced by the id
// of the JSON-RPC request it answers, and records every request. It can hold the head back,
// or send part of the body and stall, until the server stops (a peer that is too slow). With
// `require_sessions` it is a server of the handshake era: "initialize" is answered with a new
// Mcp-Session-Id ("s-1", "s-2", …), notifications with 202, any other request without a
// session with 400 "Bad Request: Server not initialized", and one with a session it does not
// know (after `forget_sessions`) with 404, "server/discover" included; a DELETE with the session's id ends it. Replies set
// for one method (`set_method_reply`) answer that method alone, in either mode.
//
// Configure from the test thread at any time; handlers run on the server's threads.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_openai_server.h"
#include "support/loopback_server.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace corvane::testing {

class McpHttpPeer {
 public:
  // Answers: every POST of an answer to the server's own requests (a message without "method")
  // holds its head back.
  enum class Stall { None, BeforeHead, InBody, Answers };

  // Serving at once; the default reply is an empty tool list.
  McpHttpPeer();

  // "http://127.0.0.1:{port}/mcp"; any path is served alike.
  std::string url(std::string_view path = "/mcp") const { return server_.url(path); }

  void set_reply(CannedReply reply);
  void set_method_reply(std::string method, CannedReply reply);
  // Answers with `status` and a "Location" header.
  void set_redirect(int status, std::string location);
  void set_stall(Stall stall);
  void require_sessions();
  void forget_sessions();

  std::vector<RecordedRequest> requests() const;

 private:
  // In the session mode: answers what the session rules decide (true: the canned reply does).
  // Called with mutex_ held.
  bool answer_in_session(const httplib::Request& request, httplib::Response& response);

  LoopbackServer server_;
  mutable std::mutex mutex_;
  CannedReply reply_;                      // guarded by mutex_
  std::map<std::string, CannedReply> method_replies_;  // guarded by mutex_
  std::string location_;                   // guarded by mutex_
  Stall stall_ = Stall::None;              // guarded by mutex_
  bool sessions_ = false;                  // guarded by mutex_
  int minted_ = 0;                         // guarded by mutex_
  std::string session_;                    // guarded by mutex_; the one it knows
  std::vector<RecordedRequest> requests_;  // guarded by mutex_
};

}  // namespace corvane::testing
