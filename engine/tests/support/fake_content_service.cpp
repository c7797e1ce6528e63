/*
 * Serves published documents over loopback HTTP and logs each request that reaches its route. The
 * test thread and the server's handlers share the documents and the log under one mutex, and
 * `requests` hands out a copy.
 */
#include "support/fake_content_service.h"

#include <httplib.h>

namespace corvane::testing {

FakeContentService::FakeContentService() {
  // The capture is greedy and may hold slashes: "/a/b.md" looks up "a/b".
  server_.routes().Get(R"(/(.*)\.md)", [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{.method = request.method, .path = request.path, .headers = {}, .body = request.body,
                             .target = request.target};
    for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(name, value);
    std::lock_guard lock(mutex_);
    // Logged before the lookup, so requests answered 404 are recorded too.
    requests_.push_back(std::move(recorded));
    auto found = documents_.find(request.matches[1].str());
    if (found == documents_.end()) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    response.status = found->second.status;
    response.set_content(found->second.body, found->second.content_type);
  });
  // Started last, once the route is registered.
  server_.start();
}

void FakeContentService::publish(const std::string& name, CannedReply reply) {
  std::lock_guard lock(mutex_);
  // Publishing a name again replaces its earlier reply.
  documents_.insert_or_assign(name, std::move(reply));
}

void FakeContentService::publish_markdown(const std::string& name, std::string text) {
  publish(name, CannedReply{200, "text/markdown", std::move(text)});
}

std::vector<RecordedRequest> FakeContentService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

ScopedContentOrigins::ScopedContentOrigins(const std::string& origin)
    : templates_("CORVANE_TEMPLATES_CDN", origin),
      skills_("CORVANE_SKILLS_CDN", origin),
      agents_("CORVANE_AGENTS_CDN", origin) {}

}  // namespace corvane::testing
