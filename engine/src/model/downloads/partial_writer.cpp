#include "model/downloads/partial_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/error.h"
#include "core/fd_io.h"
#include "model/downloads/file_digest.h"

namespace corvane::model {
namespace {

// Long enough that the disk gets long writes, short enough that little waits for the flush.
constexpr std::uint64_t kWriteBackStretch = std::uint64_t{8} << 20;

}  // namespace

PartialWriter::PartialWriter(platform::UniqueFd file, std::uint64_t start, bool hashing)
    : file_(std::move(file)), hashing_(hashing), end_(start), published_(start), written_(start) {
  try {
    write_back_ = runtime::spawn("download write-back", {},
                                 [this, start](std::stop_token stop) { write_back_loop(stop, start); });
  } catch (const std::system_error&) {
    // Without a thread to spare, the flush writes everything back.
  }
}

void PartialWriter::hash_existing(const std::filesystem::path& path) {
  if (!add_file_to_digest(path, hasher_)) hashing_ = false;
}

std::optional<std::string> PartialWriter::write(std::string_view bytes) {
  errno = 0;
  if (!write_all_fd(file_.get(), bytes)) {
    // A write that takes no byte leaves errno unset.
    return errno != 0 ? os_error_message(errno) : std::string("failed to write whole buffer");
  }
  if (hashing_) hasher_.write(bytes);
  end_ += bytes.size();
  // Told once per stretch, not per chunk: the task looks at what has gathered each time it
  // finishes a round, so nothing is missed, and the chunks (16 KiB each from the client) cost
  // no lock or wake-up.
  if (end_ - published_ >= kWriteBackStretch) {
    published_ = end_;
    {
      std::lock_guard lock(mutex_);
      written_ = end_;
    }
    gathered_.notify_one();
  }
  return std::nullopt;
}

// Writes back everything gathered since the last round and waits for it, round after round.
// Its result is a hint only: a file system without ranged write-back leaves all of it to the
// flush, whose error is the one that counts.
void PartialWriter::write_back_loop(std::stop_token stop, std::uint64_t from) {
  constexpr unsigned int kWriteAndWait =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  while (true) {
    std::uint64_t to = 0;
    {
      std::unique_lock lock(mutex_);
      if (!gathered_.wait(lock, stop, [&] { return written_ - from >= kWriteBackStretch; })) return;
      to = written_;
    }
    while (::sync_file_range(file_.get(), static_cast<off64_t>(from), static_cast<off64_t>(to - from),
                             kWriteAndWait) != 0 &&
           errno == EINTR) {
    }
    from = to;
  }
}

void PartialWriter::stop_write_back() {
  if (!write_back_.joinable()) return;
  write_back_.request_stop();
  write_back_.join();
}

std::optional<std::string> PartialWriter::flush() {
  stop_write_back();
  while (::fsync(file_.get()) != 0) {
    if (errno != EINTR) return os_error_message(errno);
  }
  return std::nullopt;
}

std::optional<std::string> PartialWriter::digest() {
  if (!hashing_) return std::nullopt;
  return blake3_digest_text(hasher_);
}

void PartialWriter::close() {
  stop_write_back();
  file_ = platform::UniqueFd();
}

}  // namespace corvane::model
