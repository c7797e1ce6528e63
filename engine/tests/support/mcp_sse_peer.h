#pragma once
// A scripted MCP server of the old HTTP+SSE transport on the loopback server, for the HTTP
// transport's tests. A GET on "/sse" opens the event stream of a new session, whose first
// event, "endpoint", names "/message?session={n}"; a POST there is answered 202 and its reply
// is sent on the stream ("initialize": a server identity; "tools/list": one tool "echo";
// anything else an empty result). Nothing else is served (a POST to "/sse" gets 404).
// `restart` ends the stream and forgets the session, as a server that restarted;
// `forget_session` forgets it and leaves the stream open, so the session's POSTs get 404.
//
// Configure from the test thread at any time; handlers run on the server's threads.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_openai_server.h"
#include "support/loopback_server.h"

namespace corvane::testing {

class McpSsePeer {
 public:
  // Serving at once.
  McpSsePeer();
  ~McpSsePeer();

  std::string url() const { return server_.url("/sse"); }
  void restart();
  void forget_session();
  // Before its reply to each request of `method`, `count` "ping" requests on the stream.
  void ping_before_replies_to(std::string method, int count);
  // How many event streams were opened so far.
  int streams_opened() const;
  std::vector<RecordedRequest> requests() const;

 private:
  // The stream of session `session`: its endpoint, then each queued event, until the session
  // is not the current one or the server stops.
  void stream_events(int session, const ChunkWriter& write);

  LoopbackServer server_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  int session_ = 0;                        // guarded by mutex_; the current stream's session
  bool known_ = false;                     // guarded by mutex_; whether its POSTs are taken
  std::string pinged_method_;              // guarded by mutex_
  int pings_ = 0;                          // guarded by mutex_
  std::deque<std::string> outbox_;         // guarded by mutex_; events for the current stream
  std::vector<RecordedRequest> requests_;  // guarded by mutex_
};

}  // namespace corvane::testing
