#include "support/fake_model_hub.h"

#include <httplib.h>

#include <algorithm>
#include <optional>
#include <stop_token>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/unicode_text.h"

namespace corvane::testing {
namespace {

// The start of a "bytes={n}-" range; none for anything else.
std::optional<std::size_t> range_start(const std::string& range) {
  constexpr std::string_view kPrefix = "bytes=";
  if (range.rfind(kPrefix, 0) != 0 || range.empty() || range.back() != '-') return std::nullopt;
  const std::string digits = range.substr(kPrefix.size(), range.size() - kPrefix.size() - 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(digits));
}

void serve_file(const HubFile& file, const HubRequest& seen, httplib::Request& request, httplib::Response& response,
                std::stop_token stopping) {
  // The ranges are answered here, as the file says, not by the server library.
  request.ranges.clear();
  if (!file.etag.empty()) response.set_header("ETag", file.etag);
  std::string body = file.content;
  response.status = 200;
  const auto start = range_start(seen.header("range"));
  const std::string if_range = seen.header("if-range");
  if (start && file.honour_range && (if_range.empty() || if_range == file.etag)) {
    if (*start >= file.content.size()) {
      response.status = 416;
      response.set_header("Content-Range", fmt::format("bytes */{}", file.content.size()));
      response.set_content("<html>416 Range Not Satisfiable</html>", "text/html");
      return;
    }
    response.status = 206;
    response.set_header("Content-Range",
                        fmt::format("bytes {}-{}/{}", *start, file.content.size() - 1, file.content.size()));
    body = file.content.substr(*start);
  }
  if (file.endless) {
    respond_chunked(response, "application/octet-stream", [body, stopping](const ChunkWriter& write) {
      if (!write(body)) return;
      const std::string zeros(1 << 16, '\0');
      while (!stopping.stop_requested() && write(zeros)) {
      }
    });
    return;
  }
  if (file.send_length && file.pause.count() == 0) {
    response.set_content(body, "application/octet-stream");
    return;
  }
  respond_chunked(response, "application/octet-stream",
                  [body, piece = std::max<std::size_t>(file.piece_bytes, 1), pause = file.pause,
                   stopping](const ChunkWriter& write) {
                    for (std::size_t at = 0; at < body.size(); at += piece) {
                      if (!write(std::string_view(body).substr(at, piece))) return;
                      if (pause.count() == 0) continue;
                      Gate().wait(stopping, pause);  // never opened: waits the pause out
                      if (stopping.stop_requested()) return;
                    }
                  });
}

}  // namespace

FakeModelHub::FakeModelHub() {
  server_.routes().Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    HubRequest seen;
    const size_t mark = request.target.find('?');
    seen.raw_path = request.target.substr(0, mark);
    if (mark != std::string::npos) seen.query = request.target.substr(mark + 1);
    for (const auto& [name, value] : request.headers) seen.headers[to_lower_ascii(name)] = value;
    Reply reply{404, R"({"error":"Repository not found"})", {}, false};
    std::optional<HubFile> file;
    {
      std::lock_guard lock(mutex_);
      if (auto found = replies_.find(seen.raw_path); found != replies_.end()) reply = found->second;
      if (auto found = files_.find(seen.raw_path); found != files_.end()) file = found->second;
      requests_.push_back(seen);
    }
    if (file) {
      serve_file(*file, seen, const_cast<httplib::Request&>(request), response, server_.stopping());
      return;
    }
    response.status = reply.status;
    if (!reply.location.empty()) response.set_header("Location", reply.location);
    if (!reply.stall) {
      response.set_content(reply.body, "application/json");
      return;
    }
    respond_chunked(response, "application/json",
                    [first = reply.body, stop = server_.stopping()](const ChunkWriter& write) {
                      if (!write(first)) return;
                      Gate never;
                      never.wait(stop, std::chrono::minutes(5));
                    });
  });
  server_.start();
}

std::string FakeModelHub::localhost_origin() const { return fmt::format("http://localhost:{}", server_.port()); }

std::string FakeModelHub::revision_path(std::string_view repo, std::string_view ref) {
  return fmt::format("/api/models/{}/revision/{}", repo, ref);
}

std::string FakeModelHub::tree_path(std::string_view repo, std::string_view revision) {
  return fmt::format("/api/models/{}/tree/{}", repo, revision);
}

std::string FakeModelHub::files_path(std::string_view repo) { return fmt::format("/api/v1/models/{}/repo/files", repo); }

void FakeModelHub::set_revision(std::string_view repo, std::string_view ref, std::string_view sha) {
  set_reply(revision_path(repo, ref), 200, nlohmann::json{{"id", repo}, {"sha", sha}}.dump());
}

void FakeModelHub::set_tree(std::string_view repo, std::string_view revision,
                            const std::vector<std::pair<std::string, std::string>>& entries) {
  auto listing = nlohmann::json::array();
  for (const auto& [path, type] : entries) listing.push_back({{"type", type}, {"oid", "0"}, {"path", path}});
  set_reply(tree_path(repo, revision), 200, listing.dump());
}

void FakeModelHub::set_reply(const std::string& raw_path, int status, std::string body) {
  std::lock_guard lock(mutex_);
  files_.erase(raw_path);
  replies_[raw_path] = Reply{status, std::move(body), {}, false};
}

void FakeModelHub::set_redirect(const std::string& raw_path, std::string location, int status) {
  std::lock_guard lock(mutex_);
  replies_[raw_path] = Reply{status, {}, std::move(location), false};
}

void FakeModelHub::set_stall(const std::string& raw_path, std::string first_bytes) {
  std::lock_guard lock(mutex_);
  replies_[raw_path] = Reply{200, std::move(first_bytes), {}, true};
}

void FakeModelHub::set_file(const std::string& raw_path, HubFile file) {
  std::lock_guard lock(mutex_);
  files_[raw_path] = std::move(file);
}

std::vector<HubRequest> FakeModelHub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeModelHub::request_count(const std::string& raw_path) const {
  std::lock_guard lock(mutex_);
  return std::count_if(requests_.begin(), requests_.end(),
                       [&](const HubRequest& seen) { return seen.raw_path == raw_path; });
}

}  // namespace corvane::testing
