#pragma once
// An external plugin endpoint for tests, on the shared loopback server: it records every
// request (path, headers, exact body bytes) and answers from a script, one reply per request
// in order (the last reply repeats once the script runs out). A reply may echo the request's
// pluginEventId so that tests need not know it in advance, and may hold the answer back
// until the server stops (for time-out tests). Safe to read from the test thread while
// requests arrive.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace corvane::testing {

struct PluginReply {
  int status = 200;
  // Sent as is; "{id}" is replaced by the request's pluginEventId.
  std::string body;
  // Hold the answer back until the server stops.
  bool hang = false;
};

struct RecordedPluginRequest {
  std::string path;
  // Header names lower-cased, as HTTP compares them.
  std::multimap<std::string, std::string> headers;
  std::string body;
  // The client's port of the connection the request came on: equal ports on two requests
  // mean the client reused a connection.
  int remote_port = 0;

  std::optional<std::string> header(const std::string& name) const;
};

class FakePluginServer {
 public:
  FakePluginServer();
  // Stops the server before the recorded state goes.
  ~FakePluginServer();

  void script(std::vector<PluginReply> replies);
  std::string endpoint() const { return server_.url("/plugin"); }
  std::vector<RecordedPluginRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<PluginReply> replies_;          // guarded by mutex_
  std::vector<RecordedPluginRequest> seen_;   // guarded by mutex_
  LoopbackServer server_;
};

// {"pluginEventId": "{id}", …extra members}: a reply body that echoes the event id.
std::string echo_reply(const std::string& extra_members = "");

}  // namespace corvane::testing
