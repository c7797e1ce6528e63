#pragma once
// A fake remote tool endpoint on the loopback server, plain http or TLS: an agent cell
// ("POST {url}/call") or a connector ("POST {endpoint}/{tool}"). It answers every POST with
// the reply the test set last, records every request, and can hold its answer back until the
// server stops (a peer that never answers).
//
// Configure before calling; the handlers run on the server's threads and the recorded
// requests may be read from the test thread at any time.

#include <mutex>
#include <string>
#include <vector>

#include "support/fake_openai_server.h"
#include "support/loopback_server.h"

namespace corvane::testing {

class FakeToolEndpoint {
 public:
  // Plain http; serving at once.
  FakeToolEndpoint();
  // TLS with the given certificate; serving at once.
  explicit FakeToolEndpoint(const LoopbackTlsFiles& tls);

  std::string url(std::string_view path = "") const { return server_.url(path); }

  void set_reply(CannedReply reply);
  // Answers with `status` and a "Location" header pointing at `location`.
  void set_redirect(int status, std::string location);
  // Holds every answer until the server stops.
  void never_answer();

  std::vector<RecordedRequest> requests() const;

 private:
  void serve();

  LoopbackServer server_;
  mutable std::mutex mutex_;
  CannedReply reply_{200, "application/json", "{}"};  // guarded by mutex_
  std::string location_;                              // guarded by mutex_
  bool hang_ = false;                                 // guarded by mutex_
  std::vector<RecordedRequest> requests_;             // guarded by mutex_
};

}  // namespace corvane::testing
