#pragma once
// A content service on loopback (plain http), standing for the templates, skills and agents
// content services at once: "GET /{name}.md" answers the document published under the
// decoded name, 404 for any other name. Every request is recorded with its raw target.
// `ScopedContentOrigins` points the three origins of the engine at it.
//
// Publish from the test thread at any time; handlers run on the server's threads.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/seams.h"
#include "support/fake_openai_server.h"
#include "support/loopback_server.h"

namespace corvane::testing {

class FakeContentService {
 public:
  // Serving at once.
  FakeContentService();

  std::string base_url() const { return server_.base_url(); }

  // Serves `reply` at "/{name}.md".
  void publish(const std::string& name, CannedReply reply);
  void publish_markdown(const std::string& name, std::string text);

  std::vector<RecordedRequest> requests() const;

 private:
  LoopbackServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, CannedReply> documents_;  // guarded by mutex_
  std::vector<RecordedRequest> requests_;         // guarded by mutex_
};

// Sets CORVANE_TEMPLATES_CDN, CORVANE_SKILLS_CDN and CORVANE_AGENTS_CDN to `origin` until
// destroyed.
class ScopedContentOrigins {
 public:
  explicit ScopedContentOrigins(const std::string& origin);

 private:
  ScopedEnv templates_;
  ScopedEnv skills_;
  ScopedEnv agents_;
};

}  // namespace corvane::testing
