#pragma once
// The product's release service on 127.0.0.1 for tests: answers every release query
// ("/v1/{component}/{channel}/latest?…", the roles registry "/v1/roles/stable/latest" among
// them) with the status and body the test sets, and serves artifacts under
// "/artifacts/{name}", or a redirect from there. It records every request it sees. Started by the
// constructor, stopped by the destructor; the setters and accessors may be called from any
// thread while it runs.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_server.h"

namespace corvane::testing {

struct ReleaseRequest {
  std::string path;
  std::string query;  // the raw text after "?"
  // Header names in lower case.
  std::map<std::string, std::string> headers;
};

class FakeReleaseServer {
 public:
  FakeReleaseServer();

  // "http://127.0.0.1:{port}".
  std::string origin() const { return server_.base_url(); }

  // The answer to every release query from now on (200 with "{}" until set).
  void set_answer(int status, std::string body);
  // Serves `bytes` with `status` at "/artifacts/{name}"; returns the artifact's URL.
  std::string add_artifact(const std::string& name, std::string bytes, int status = 200);

  // Answers "/artifacts/{name}" with 302 and `location`; returns the artifact's URL.
  std::string add_redirect(const std::string& name, std::string location);

  std::vector<ReleaseRequest> requests() const;
  // The paths requested, in order.
  std::vector<std::string> paths() const;
  std::size_t query_count() const;
  std::size_t download_count() const;

  // A copy of a small system executable (/bin/true), read once.
  static const std::string& elf_artifact();
  // "sha256:{hex}" of `bytes`.
  static std::string checksum_of(std::string_view bytes);
  // A nested-form answer offering `version` with one artifact.
  static std::string release_answer(std::string_view version, std::string_view url, std::string_view checksum,
                                    bool critical = false);

  struct RolesArtifact {
    std::string url;
    std::string checksum;
  };
  // A roles registry document with these artifacts; `signature_url` is left out when none,
  // and may be set to null or any string.
  static std::string roles_registry(const std::vector<RolesArtifact>& artifacts,
                                    std::optional<std::string> signature_url = std::nullopt,
                                    bool null_signature_url = false);

 private:
  struct Artifact {
    int status = 200;
    std::string bytes;
    std::string location;  // a redirect when not empty
  };

  mutable std::mutex mutex_;
  int answer_status_ = 200;
  std::string answer_body_ = "{}";
  std::map<std::string, Artifact> artifacts_;
  std::vector<ReleaseRequest> requests_;
  LoopbackServer server_;  // declared last: stops before the state its handlers use
};

}  // namespace corvane::testing
