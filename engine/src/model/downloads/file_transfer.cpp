#include "model/downloads/file_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "core/status_line.h"
#include "model/downloads/partial_writer.h"
#include "model/host_capacity.h"
#include "model/registry/registry_http.h"
#include "model/store_layout.h"
#include "net/http_status.h"
#include "net/redirect_follower.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;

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

std::optional<SourceRecord> read_source_record(const fs::path& partial) {
  auto read = platform::read_whole_file(source_record_path(partial));
  if (!read || !*read) return std::nullopt;
  const std::string* text = &**read;
  const size_t line_end = text->find('\n');
  if (line_end == std::string::npos) return std::nullopt;
  SourceRecord record{text->substr(0, line_end), text->substr(line_end + 1)};
  if (!record.validator.empty() && record.validator.back() == '\n') record.validator.pop_back();
  return record;
}

std::string system_text(int error) { return std::generic_category().message(error); }

std::uint64_t partial_size(const fs::path& partial) {
  std::error_code error;
  const auto size = fs::file_size(partial, error);
  return error ? 0 : size;
}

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
  auto [request, follow] = registry::registry_request(url, token, std::move(headers));
  return net::stream_following_redirects(net::HttpClient(), std::move(request), follow, {}, std::move(stop));
}

// How far a body may go and what sets the bound: the size the hub lists; else the least of
// the source's own size with its margin and what the disk has room for.
struct BodyBound {
  enum class Source { None, Listing, ModelSize, Disk };
  std::uint64_t bytes = UINT64_MAX;
  Source source = Source::None;
  std::uint64_t model_size = 0;

  std::string passed_text(std::string_view name) const {
    switch (source) {
      case Source::Listing: return fmt::format("download {} sent more than the {} bytes the hub lists", name, bytes);
      case Source::ModelSize:
        return fmt::format(
            "download {} sent more than the {} bytes its model may have (its approximate size of {} bytes and a "
            "quarter more)",
            name, bytes, model_size);
      case Source::Disk:
      case Source::None: break;
    }
    return fmt::format("download {} sent more than the {} bytes the disk has room for (its free space less {} MiB)",
                       name, bytes, kFreeDiskMargin >> 20);
  }
};

BodyBound body_bound(const TransferOptions& options, const fs::path& partial) {
  if (options.listed_size) return {*options.listed_size, BodyBound::Source::Listing};
  BodyBound bound;
  if (options.model_size && *options.model_size > 0) {
    const std::uint64_t margin = *options.model_size / 4;
    bound = {*options.model_size > UINT64_MAX - margin ? UINT64_MAX : *options.model_size + margin,
             BodyBound::Source::ModelSize, *options.model_size};
  }
  if (auto free = disk_free_bytes(partial.parent_path())) {
    // The partial file's bytes are the transfer's own, kept or rewritten.
    const std::uint64_t room = partial_size(partial) + (*free > kFreeDiskMargin ? *free - kFreeDiskMargin : 0);
    if (room < bound.bytes) bound = {room, BodyBound::Source::Disk};
  }
  return bound;
}

// The partial file opened to append to (a resume) or created empty.
tl::expected<platform::UniqueFd, std::string> open_partial(const fs::path& partial, bool resuming) {
  if (resuming) {
    platform::UniqueFd file(::open(partial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (!file) return tl::unexpected(fmt::format("open {}: {}", partial.string(), system_text(errno)));
    return file;
  }
  platform::UniqueFd file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!file) return tl::unexpected(fmt::format("create {}: {}", partial.string(), system_text(errno)));
  return file;
}

// Whether a file already at the target is the model's: any non-empty file without a check;
// with one, a file that fails it is kept aside (and said) so that it is fetched again. The
// error is the failure to move it.
tl::expected<bool, std::string> existing_file_counts(const fs::path& target, const FileCheck& check) {
  std::error_code error;
  if (!fs::is_regular_file(target, error) || fs::file_size(target, error) == 0 || error) return false;
  if (!check) return true;
  auto fault = check(target);
  if (!fault) return true;
  auto aside = platform::keep_corrupt_file_aside(target);
  if (!aside) {
    return tl::unexpected(fmt::format("{} is already there but fails its check ({}) and cannot be moved aside: {}",
                                      target.string(), *fault, aside.error().message()));
  }
  status_warning(fmt::format("{} was already there but fails its check ({}); kept aside as {}, fetching it again",
                             target.string(), *fault, aside->filename().string()));
  return false;
}

}  // namespace

tl::expected<PartialTransfer, std::string> transfer_file(std::string_view url, const fs::path& target,
                                                        const TransferOptions& options, std::stop_token stop) {
  const fs::path partial = partial_download_path(target);
  const std::string name = target.filename().string();
  auto lock = platform::FileLock::acquire(with_suffix(partial, ".lock"), stop);
  if (!lock) return tl::unexpected(lock.error().message());
  PartialTransfer transfer{std::move(*lock), target, partial, false};
  auto installed = existing_file_counts(target, options.check_existing);
  if (!installed) return tl::unexpected(std::move(installed.error()));
  if (*installed) {
    transfer.already_installed = true;
    return transfer;
  }

  std::uint64_t resume_from = partial_size(partial);
  const auto record = read_source_record(partial);
  if (resume_from > 0 && (!record || record->url != url)) resume_from = 0;  // other content: start over
  if (options.listed_size && resume_from > *options.listed_size) resume_from = 0;
  const BodyBound bound = body_bound(options, partial);

  std::vector<net::HttpHeader> headers;
  if (resume_from > 0) {
    headers.push_back({"Range", fmt::format("bytes={}-", resume_from)});
    if (!record->validator.empty()) headers.push_back({"If-Range", record->validator});
  }
  auto sent = send(url, options.token, headers, stop);
  if (sent && sent->response.status == 416) {
    // The range lies beyond what the server has: its reply holds none of the file.
    sent->response.body->close();
    resume_from = 0;
    sent = send(url, options.token, {}, stop);
  }
  if (!sent) return tl::unexpected(fmt::format("request {}: {}", name, sent.error().message()));
  net::HttpStreamResponse& response = sent->response;
  const int status = response.status;
  const bool resuming = status == 206 && resume_from > 0;
  if (!resuming && (status < 200 || status > 299 || status == 206)) {
    response.body->close();
    return tl::unexpected(fmt::format("download {} \xe2\x86\x92 HTTP {}", name, net::http_status_text(status)));
  }
  std::uint64_t written = resuming ? resume_from : 0;
  const auto length = content_length(response);
  if (length && (*length > bound.bytes || written > bound.bytes - *length)) {
    // Refused before a byte is written: the partial file stays as it was.
    response.body->close();
    return tl::unexpected(bound.passed_text(name));
  }

  auto file = open_partial(partial, resuming);
  if (!file) return tl::unexpected(std::move(file.error()));
  PartialWriter writer(std::move(*file), written, options.digest);
  if (resuming) {
    if (options.digest) writer.hash_existing(partial);
  } else {
    const std::string validator = response.header("ETag").value_or("");
    (void)platform::write_file_atomic(source_record_path(partial), fmt::format("{}\n{}\n", url, validator));
  }

  const bool known = length.has_value();
  const std::uint64_t total = known ? *length + written : 0;
  while (auto item = response.body->recv(stop)) {
    if (!*item) return tl::unexpected(fmt::format("stream: {}", item->error().message()));
    if ((*item)->size() > bound.bytes - written) {
      // What came so far is no use to a resume: the server sends something else than the file.
      response.body->close();
      writer.close();
      discard_partial(transfer);
      return tl::unexpected(bound.passed_text(name));
    }
    if (auto failed = writer.write(**item)) return tl::unexpected(fmt::format("write: {}", *failed));
    written += (*item)->size();
    if (options.progress) options.progress(written, known, total);
  }
  if (stop.stop_requested()) return tl::unexpected(std::string("stream: cancelled"));
  if (options.listed_size && written < *options.listed_size) {
    return tl::unexpected(fmt::format("download {} ended after {} of the {} bytes the hub lists \xe2\x80\x94 run it "
                                      "again to resume",
                                      name, written, *options.listed_size));
  }
  // On disk before the rename gives it the model's name.
  if (auto failed = writer.flush()) return tl::unexpected(fmt::format("write: {}", *failed));
  transfer.digest = writer.digest();
  return transfer;
}

std::error_code install_partial(const PartialTransfer& transfer) {
  // The rename, then a flush of the folder so that the new name survives a crash.
  if (auto committed = platform::try_commit_file(transfer.partial, transfer.target); !committed) {
    return std::error_code(committed.error().number, std::generic_category());
  }
  std::error_code ignored;
  fs::remove(source_record_path(transfer.partial), ignored);
  return {};
}

void discard_partial(const PartialTransfer& transfer) {
  std::error_code ignored;
  fs::remove(transfer.partial, ignored);
  fs::remove(source_record_path(transfer.partial), ignored);
}

}  // namespace corvane::model
