#include "model/downloads/partial_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/fd_io.h"
#include "model/downloads/file_digest.h"

namespace corvane::model {
namespace {

// Large enough that the disk gets long writes, small enough that little waits for the flush.
constexpr std::uint64_t kWriteBackStretch = std::uint64_t{8} << 20;

// A hint only: a file system without ranged write-back leaves all of it to the flush, whose
// error is the one that counts.
void write_back(int fd, std::uint64_t from, std::uint64_t to, unsigned int flags) {
  while (::sync_file_range(fd, static_cast<off64_t>(from), static_cast<off64_t>(to - from), flags) != 0 &&
         errno == EINTR) {
  }
}

}  // namespace

PartialWriter::PartialWriter(platform::UniqueFd file, std::uint64_t start)
    : file_(std::move(file)), end_(start), started_(start), settled_(start) {}

void PartialWriter::hash_existing(const std::filesystem::path& path) {
  if (!add_file_to_digest(path, hasher_)) hashing_ = false;
}

std::optional<std::string> PartialWriter::write(std::string_view bytes) {
  errno = 0;
  if (!write_all_fd(file_.get(), bytes)) {
    // A write that takes no byte leaves errno unset.
    return errno != 0 ? std::generic_category().message(errno) : std::string("failed to write whole buffer");
  }
  if (hashing_) hasher_.write(bytes);
  end_ += bytes.size();
  if (end_ - started_ >= kWriteBackStretch) start_write_back();
  return std::nullopt;
}

// Starts the write-back of the stretch just gathered, then waits for the one before it: the
// disk works on one stretch while the next arrives, and dirty pages stay bounded.
void PartialWriter::start_write_back() {
  write_back(file_.get(), started_, end_, SYNC_FILE_RANGE_WRITE);
  if (started_ > settled_) {
    write_back(file_.get(), settled_, started_,
               SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  settled_ = started_;
  started_ = end_;
}

std::optional<std::string> PartialWriter::flush() {
  while (::fsync(file_.get()) != 0) {
    if (errno != EINTR) return std::generic_category().message(errno);
  }
  return std::nullopt;
}

std::optional<std::string> PartialWriter::digest() {
  if (!hashing_) return std::nullopt;
  return blake3_digest_text(hasher_);
}

}  // namespace corvane::model
