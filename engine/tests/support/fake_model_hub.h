#pragma once
// A model hub and a ModelScope files API on 127.0.0.1 for tests: the revision API
// ("/api/models/{repo}/revision/{ref}"), the tree API ("/api/models/{repo}/tree/{revision}")
// and ModelScope's files API ("/api/v1/models/{repo}/repo/files"). Each route answers what
// the test set for it: a reply with any status and body (401, 403, 404, a blank sha, a tree
// given as an object, duplicate members), a redirect, or a body that stops half-way. Unset
// routes answer 404. The same server answers under two host names, "127.0.0.1" and
// "localhost", so a redirect from one to the other leaves the first origin.
//
// Files are served too (`set_file`): a Range "bytes={n}-" answered with 206 and the rest of
// the file, or ignored (200 and the whole file), a range at or past the end answered with 416,
// an If-Range naming another validator answered with the whole file, a body without
// length (chunked) on request, a slow body: pieces of a set size with a pause after each, and
// an endless one: the content, then zeros for as long as the client reads.
// An HTML error page served as a weight is simply a file whose content is the page.
//
// Every request is recorded with its raw path (as sent, still percent-encoded), query, host
// and headers. Started by the constructor, stopped by the destructor; the setters and
// accessors may be called from any thread while it runs.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_server.h"

namespace corvane::testing {

struct HubRequest {
  std::string raw_path;  // before "?", as sent
  std::string query;     // the raw text after "?"
  std::map<std::string, std::string> headers;  // names in lower case

  std::string header(const std::string& lower_name) const {
    auto found = headers.find(lower_name);
    return found == headers.end() ? std::string() : found->second;
  }
};

struct HubFile {
  std::string content;
  bool honour_range = true;
  bool send_length = true;
  std::string etag;  // sent as ETag when not empty
  // A slow body: sent chunked (without length) in pieces of `piece_bytes`, pausing
  // `pause` after each. Zero sends the body at once.
  std::chrono::milliseconds pause{0};
  std::size_t piece_bytes = 4096;
  // After the content, zeros without end (chunked, without length) until the client stops.
  bool endless = false;
};

class FakeModelHub {
 public:
  FakeModelHub();

  // "http://127.0.0.1:{port}" and "http://localhost:{port}": one server, two origins.
  std::string origin() const { return server_.base_url(); }
  std::string localhost_origin() const;

  // Raw paths of the three APIs (segments as given, so tests can set odd ones).
  static std::string revision_path(std::string_view repo, std::string_view ref);
  static std::string tree_path(std::string_view repo, std::string_view revision);
  static std::string files_path(std::string_view repo);

  // 200 with {"sha": sha} at the revision path.
  void set_revision(std::string_view repo, std::string_view ref, std::string_view sha);
  // 200 with a JSON array of {"path", "type"} entries at the tree path.
  void set_tree(std::string_view repo, std::string_view revision,
                const std::vector<std::pair<std::string, std::string>>& entries);
  // Any status and body at a raw path (for ModelScope the files path; its query is ignored),
  // in place of a file set there.
  void set_reply(const std::string& raw_path, int status, std::string body);
  // A redirect with `status` to `location` at a raw path.
  void set_redirect(const std::string& raw_path, std::string location, int status = 302);
  // 200 whose body sends `first_bytes` and then nothing more until the hub stops.
  void set_stall(const std::string& raw_path, std::string first_bytes);

  // A file at a raw path (its query, such as "?download=true", is ignored).
  void set_file(const std::string& raw_path, HubFile file);

  std::vector<HubRequest> requests() const;
  std::size_t request_count(const std::string& raw_path) const;

 private:
  struct Reply {
    int status = 200;
    std::string body;
    std::string location;
    bool stall = false;
  };

  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;  // by raw path
  std::map<std::string, HubFile> files_;  // by raw path
  std::vector<HubRequest> requests_;
  LoopbackServer server_;  // declared last: stops before the state its handlers use
};

}  // namespace corvane::testing
