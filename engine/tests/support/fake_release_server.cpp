/*
 * Plays the release service over loopback HTTP. The constructor installs one handler for release
 * queries and one for artifacts, then starts the server. Both log the request first and then
 * answer from state that the setters change under the same mutex, so a new answer applies from the
 * next request on. The static helpers build checksums and JSON documents to feed into those
 * setters.
 */
#include "support/fake_release_server.h"

#include <httplib.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/digest.h"
#include "core/unicode_text.h"

namespace corvane::testing {

FakeReleaseServer::FakeReleaseServer() {
  auto record = [this](const httplib::Request& request) {
    ReleaseRequest seen{request.path, {}, {}};
    // The path carries no query, so it is cut from the raw target:
    // /v1/roles/stable/latest?arch=amd64 gives the query arch=amd64.
    if (auto mark = request.target.find('?'); mark != std::string::npos) seen.query = request.target.substr(mark + 1);
    for (const auto& [name, value] : request.headers) seen.headers[to_lower_ascii(name)] = value;
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(seen));
  };
  // The handlers copy record because it is a local of this constructor and they outlive it. record
  // releases the mutex before returning, so the handler can lock it again. Component and channel
  // are one path segment each and do not affect the answer.
  server_.routes().Get(R"(/v1/[^/]+/[^/]+/latest)", [this, record](const httplib::Request& request,
                                                                   httplib::Response& response) {
    record(request);
    std::lock_guard lock(mutex_);
    response.status = answer_status_;
    response.set_content(answer_body_, "application/json");
  });
  server_.routes().Get(R"(/artifacts/([^/]+))", [this, record](const httplib::Request& request,
                                                              httplib::Response& response) {
    record(request);
    std::lock_guard lock(mutex_);
    auto found = artifacts_.find(request.matches[1]);
    if (found == artifacts_.end()) {
      response.status = 404;
      return;
    }
    response.status = found->second.status;
    // A redirect goes out without a body; the stored bytes are used only when no location is set.
    if (!found->second.location.empty()) {
      response.set_header("Location", found->second.location);
      return;
    }
    response.set_content(found->second.bytes, "application/octet-stream");
  });
  server_.start();
}

void FakeReleaseServer::set_answer(int status, std::string body) {
  std::lock_guard lock(mutex_);
  answer_status_ = status;
  answer_body_ = std::move(body);
}

// Replaces whatever the name held, a redirect included. The name has to be a single path segment,
// since the route does not match a slash in it.
std::string FakeReleaseServer::add_artifact(const std::string& name, std::string bytes, int status) {
  std::lock_guard lock(mutex_);
  artifacts_[name] = Artifact{status, std::move(bytes), {}};
  return server_.url("/artifacts/" + name);
}

std::string FakeReleaseServer::add_redirect(const std::string& name, std::string location) {
  std::lock_guard lock(mutex_);
  artifacts_[name] = Artifact{302, {}, std::move(location)};
  return server_.url("/artifacts/" + name);
}

std::vector<std::string> FakeReleaseServer::paths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& seen : requests_) out.push_back(seen.path);
  return out;
}

std::vector<ReleaseRequest> FakeReleaseServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeReleaseServer::query_count() const {
  std::lock_guard lock(mutex_);
  return std::count_if(requests_.begin(), requests_.end(),
                       [](const ReleaseRequest& seen) { return seen.path.rfind("/v1/", 0) == 0; });
}

// Requests are logged before the artifact is looked up, so a 404 counts too, and a redirect
// followed to another artifact here counts as two. rfind with position 0 tests for a prefix.
std::size_t FakeReleaseServer::download_count() const {
  std::lock_guard lock(mutex_);
  return std::count_if(requests_.begin(), requests_.end(),
                       [](const ReleaseRequest& seen) { return seen.path.rfind("/artifacts/", 0) == 0; });
}

const std::string& FakeReleaseServer::elf_artifact() {
  // Initialised once, even with several threads calling. If the lambda throws, the next call tries
  // again.
  static const std::string bytes = [] {
    std::ifstream in("/bin/true", std::ios::binary);
    std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    if (read.size() < 4 || read.compare(0, 4, "\x7f" "ELF") != 0) {
      throw std::runtime_error("fake release server: /bin/true is not a readable ELF executable");
    }
    return read;
  }();
  return bytes;
}

std::string FakeReleaseServer::checksum_of(std::string_view bytes) { return "sha256:" + to_hex(sha256(bytes)); }

std::string FakeReleaseServer::release_answer(std::string_view version, std::string_view url,
                                              std::string_view checksum, bool critical) {
  nlohmann::json answer = {
      {"updateAvailable", true},
      {"critical", critical},
      {"release", {{"version", version}, {"notes", ""}, {"changelog", nlohmann::json::array()}}},
      {"artifact", {{"platform", "linux"}, {"arch", "amd64"}, {"url", url}, {"checksum", checksum}}},
  };
  return answer.dump();
}

std::string FakeReleaseServer::roles_registry(const std::vector<RolesArtifact>& artifacts,
                                             std::optional<std::string> signature_url, bool null_signature_url) {
  // The artifacts key is present even for an empty list, which gives {"artifacts":[]}.
  nlohmann::json document = {{"artifacts", nlohmann::json::array()}};
  for (const auto& artifact : artifacts) {
    document["artifacts"].push_back({{"url", artifact.url}, {"checksum", artifact.checksum}});
  }
  // The null flag wins over a given URL.
  if (null_signature_url) {
    document["signatureUrl"] = nullptr;
  } else if (signature_url) {
    document["signatureUrl"] = *signature_url;
  }
  return document.dump();
}

}  // namespace corvane::testing
