#pragma once
// A scripted MCP server over HTTP on the loopback server, for the HTTP transport's tests: it
// answers every POST with the reply the test set last, "{id}" in its body replaced by the id
// of the JSON-RPC request it answers, and records every request. It can hold the head back,
// or send part of the body and stall, until the server stops (a peer that is too slow).
//
// Configure from the test thread at any time; handlers run on the server's threads.

#include <mutex>
#include <string>
#include <vector>

#include "support/fake_openai_server.h"
#include "support/loopback_server.h"

namespace corvane::testing {

class McpHttpPeer {
 public:
  enum class Stall { None, BeforeHead, InBody };

  // Serving at once; the default reply is an empty tool list.
  McpHttpPeer();

  // "http://127.0.0.1:{port}/mcp"; any path is served alike.
  std::string url(std::string_view path = "/mcp") const { return server_.url(path); }

  void set_reply(CannedReply reply);
  // Answers with `status` and a "Location" header.
  void set_redirect(int status, std::string location);
  void set_stall(Stall stall);

  std::vector<RecordedRequest> requests() const;

 private:
  LoopbackServer server_;
  mutable std::mutex mutex_;
  CannedReply reply_;                      // guarded by mutex_
  std::string location_;                   // guarded by mutex_
  Stall stall_ = Stall::None;              // guarded by mutex_
  std::vector<RecordedRequest> requests_;  // guarded by mutex_
};

}  // namespace corvane::testing
