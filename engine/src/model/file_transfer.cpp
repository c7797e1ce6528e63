/*
 * Downloads a URL into a partial file, continuing an earlier attempt when its ".source" record
 * names the same URL. `transfer_file` takes the lock, looks at what is on disk, requests the rest
 * or the whole, and writes the body as it arrives. The `PartialTransfer` it returns holds the
 * lock, so the caller still has it when it calls `install_partial` or `discard_partial`. An error
 * while the body streams leaves the partial and its record in place for the next call to resume.
 */
#include "model/file_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "core/fd_io.h"
#include "model/registry/registry_origins.h"
#include "model/store_layout.h"
#include "net/http_status.h"
#include "net/redirect_follower.h"
#include "net_guard/loopback.h"
#include "platform/atomic_file.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;

// Appends to the file name itself: "a.gguf" with ".lock" gives "a.gguf.lock", where `/` would name
// a child and `replace_extension` would drop ".gguf".
fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path result = path;
  result += std::string(suffix);
  return result;
}

fs::path source_record_path(const fs::path& partial) { return with_suffix(partial, ".source"); }

// What a partial file was fetched from: the URL and the server's validator, one per line.
struct SourceRecord {
  std::string url;
  std::string validator;
};

// None when the record is missing, unreadable or has no line end; the caller then starts over. The
// validator is empty when the server sent no ETag.
std::optional<SourceRecord> read_source_record(const fs::path& partial) {
  auto read = platform::read_whole_file(source_record_path(partial));
  if (!read || !*read) return std::nullopt;
  const std::string* text = &**read;
  const size_t line_end = text->find('\n');
  if (line_end == std::string::npos) return std::nullopt;
  SourceRecord record{text->substr(0, line_end), text->substr(line_end + 1)};
  // The closing line feed must go, as the validator is sent back as a header value.
  if (!record.validator.empty() && record.validator.back() == '\n') record.validator.pop_back();
  return record;
}

std::string system_text(int error) { return std::generic_category().message(error); }

// A missing partial counts as 0 bytes, the same as an empty one: nothing to resume.
std::uint64_t partial_size(const fs::path& partial) {
  std::error_code error;
  const auto size = fs::file_size(partial, error);
  return error ? 0 : size;
}

// The whole text must be a number that fits: "12x" or an overflowing value gives none, which only
// makes the total unknown.
std::optional<std::uint64_t> content_length(const net::HttpStreamResponse& response) {
  auto text = response.header("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

Result<net::FollowedStream> send(std::string_view url, const std::optional<std::string>& token,
                                 std::vector<net::HttpHeader> headers, std::stop_token stop) {
  const auto limits = registry::registry_request_limits();
  net::HttpRequest request;
  request.url = std::string(url);
  request.headers = std::move(headers);
  request.connect_timeout = limits.connect_timeout;
  // A large file may take any length of time, so only connecting and low speed are limited.
  request.timeout = net::kNoOverallLimit;
  request.low_speed = limits.low_speed;
  net::FollowOptions follow;
  follow.rules = {.allow_private = net_guard::is_loopback_url(url), .max_redirects = 10};
  // The token is handed over as an origin header, apart from `request.headers`.
  if (token) follow.origin_headers.push_back({"Authorization", fmt::format("Bearer {}", *token)});
  return net::stream_following_redirects(net::HttpClient(), std::move(request), follow, {}, std::move(stop));
}

}  // namespace

tl::expected<PartialTransfer, std::string> transfer_file(std::string_view url, const fs::path& target,
                                                        const std::optional<std::string>& token,
                                                        const DownloadProgress& progress, std::stop_token stop) {
  const fs::path partial = partial_download_path(target);
  const std::string name = target.filename().string();
  // Locked before anything on disk is examined, so the sizes and the record read below are not
  // changing under another holder of the lock.
  auto lock = platform::FileLock::acquire(with_suffix(partial, ".lock"), stop);
  if (!lock) return tl::unexpected(lock.error().message());
  PartialTransfer transfer{std::move(*lock), target, partial, false};
  std::error_code exists_error;
  // An empty target does not count as installed and is downloaded again.
  if (fs::is_regular_file(target, exists_error) && fs::file_size(target, exists_error) > 0 && !exists_error) {
    transfer.already_installed = true;
    return transfer;
  }

  std::uint64_t resume_from = partial_size(partial);
  const auto record = read_source_record(partial);
  // Past this line a non-zero `resume_from` implies a record, which the `record->validator` below
  // relies on.
  if (resume_from > 0 && (!record || record->url != url)) resume_from = 0;  // other content: start over

  std::vector<net::HttpHeader> headers;
  if (resume_from > 0) {
    // Offsets count from 0, so with 1000 bytes on disk the first one wanted is number 1000.
    headers.push_back({"Range", fmt::format("bytes={}-", resume_from)});
    // With If-Range a server whose file has changed answers 200 with the whole of it instead of a
    // range.
    if (!record->validator.empty()) headers.push_back({"If-Range", record->validator});
  }
  auto sent = send(url, token, headers, stop);
  // A partial that already holds the whole file also ends here: 1000 of 1000 bytes asks for
  // "bytes=1000-", which does not exist. The file is then fetched once more from the start; a
  // second 416 fails the status check below.
  if (sent && sent->response.status == 416) {
    // The range lies beyond what the server has: its reply holds none of the file.
    sent->response.body->close();
    resume_from = 0;
    sent = send(url, token, {}, stop);
  }
  if (!sent) return tl::unexpected(fmt::format("request {}: {}", name, sent.error().message()));
  net::HttpStreamResponse& response = sent->response;
  const int status = response.status;
  // A 200 in reply to a range request carries the whole file, so it takes the path that truncates.
  // A 206 nobody asked for is refused, since it may hold only a part.
  const bool resuming = status == 206 && resume_from > 0;
  if (!resuming && (status < 200 || status > 299 || status == 206)) {
    response.body->close();
    return tl::unexpected(fmt::format("download {} \xe2\x86\x92 HTTP {}", name, net::http_status_text(status)));
  }

  platform::UniqueFd file;
  if (resuming) {
    // Without O_CREAT a partial that has vanished is an error, not a new file that lacks its
    // beginning.
    file = platform::UniqueFd(::open(partial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (!file) return tl::unexpected(fmt::format("open {}: {}", partial.string(), system_text(errno)));
  } else {
    // Truncation comes before the new record is written: a stop between the two leaves an empty
    // partial, which is not resumed.
    file = platform::UniqueFd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!file) return tl::unexpected(fmt::format("create {}: {}", partial.string(), system_text(errno)));
    const std::string validator = response.header("ETag").value_or("");
    (void)platform::write_file_atomic(source_record_path(partial), fmt::format("{}\n{}\n", url, validator));
  }

  std::uint64_t written = resuming ? resume_from : 0;
  const auto length = content_length(response);
  const bool known = length.has_value();
  // The length of a 206 covers only the rest: 1000 bytes on disk and a length of 4000 make a total
  // of 5000.
  const std::uint64_t total = known ? *length + written : 0;
  while (auto item = response.body->recv(stop)) {
    if (!*item) return tl::unexpected(fmt::format("stream: {}", item->error().message()));
    // Cleared so that a value left by an earlier call is not reported as the cause of this write's
    // failure.
    errno = 0;
    if (!write_all_fd(file.get(), **item)) {
      // A write that takes no byte leaves errno unset.
      return tl::unexpected(
          fmt::format("write: {}", errno != 0 ? system_text(errno) : std::string("failed to write whole buffer")));
    }
    // Counted after the write, so progress never includes bytes that failed to reach the file.
    written += (*item)->size();
    if (progress) progress(written, known, total);
  }
  // Keeps a cancelled transfer from being returned as a finished one, even if the stop came after
  // the last byte.
  if (stop.stop_requested()) return tl::unexpected(std::string("stream: cancelled"));
  return transfer;
}

// Not for a transfer with `already_installed` set: nothing was fetched, and a leftover partial
// would replace the target. The record goes only after the rename, so a failed rename can still be
// resumed; one left behind is ignored while there is no partial.
std::error_code install_partial(const PartialTransfer& transfer) {
  std::error_code error;
  fs::rename(transfer.partial, transfer.target, error);
  if (error) return error;
  std::error_code ignored;
  fs::remove(source_record_path(transfer.partial), ignored);
  return {};
}

// Removes the bytes as well as the record, so the next `transfer_file` starts from zero. Failures
// are ignored.
void discard_partial(const PartialTransfer& transfer) {
  std::error_code ignored;
  fs::remove(transfer.partial, ignored);
  fs::remove(source_record_path(transfer.partial), ignored);
}

}  // namespace corvane::model
