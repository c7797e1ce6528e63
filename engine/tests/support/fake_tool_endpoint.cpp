/*
 * Answers every POST path from one handler that records the request and copies the configured
 * reply under `mutex_`, then acts on the copies with the lock released. The setters change what
 * the next request sees, not one already past the copy.
 */
#include "support/fake_tool_endpoint.h"

#include <httplib.h>

#include <chrono>

namespace corvane::testing {

FakeToolEndpoint::FakeToolEndpoint() { serve(); }

FakeToolEndpoint::FakeToolEndpoint(const LoopbackTlsFiles& tls) : server_(tls) { serve(); }

void FakeToolEndpoint::serve() {
  server_.routes().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{.method = request.method, .path = request.path, .headers = {}, .body = request.body, .target = request.target};
    for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(name, value);
    CannedReply reply;
    std::string location;
    bool hang = false;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the reply is chosen, so a request that is left hanging still shows up in
      // `requests`.
      requests_.push_back(std::move(recorded));
      reply = reply_;
      location = location_;
      hang = hang_;
    }
    if (hang) {
      // Nothing opens this local gate, so the wait is bounded by the server's stopping or five
      // minutes. It runs outside the lock, else `requests` would block with it.
      Gate never;
      never.wait(server_.stopping(), std::chrono::minutes(5));
      return;
    }
    response.status = reply.status;
    if (!location.empty()) response.set_header("Location", location);
    response.set_content(reply.body, reply.content_type);
  });
  server_.start();
}

void FakeToolEndpoint::set_reply(CannedReply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
  // Without this, a reply set after a redirect would still carry its "Location" header.
  location_.clear();
}

void FakeToolEndpoint::set_redirect(int status, std::string location) {
  std::lock_guard lock(mutex_);
  reply_ = CannedReply{status, "text/plain", ""};
  location_ = std::move(location);
}

void FakeToolEndpoint::never_answer() {
  std::lock_guard lock(mutex_);
  hang_ = true;
}

std::vector<RecordedRequest> FakeToolEndpoint::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace corvane::testing
