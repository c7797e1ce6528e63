#include "platform/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/safe_open.h"

namespace corvane::platform {

namespace {

FileStamp stamp_of(const struct stat& info) {
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::uint64_t>(info.st_size),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Reads `length` bytes at `offset`, or fewer when the file ends first; none on a read error.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  std::size_t filled = 0;
  while (filled < length) {
    ssize_t n = ::pread(fd, bytes.data() + filled, length - filled, static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return stamp_of(info);
}

std::optional<FileTail> read_file_tail(const std::filesystem::path& path, std::uint64_t offset,
                                       std::size_t head_length) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  FileTail tail{stamp_of(info), {}, {}};
  const std::uint64_t size = tail.stamp.size;
  auto head = read_at(fd.get(), 0, static_cast<std::size_t>(std::min<std::uint64_t>(head_length, size)));
  // Only what the stat saw: a line still being appended may end cut there, and the caller
  // leaves it for its next read.
  auto appended = offset < size ? read_at(fd.get(), offset, static_cast<std::size_t>(size - offset))
                                : std::optional<std::string>(std::string());
  if (!head || !appended) return std::nullopt;
  tail.head = std::move(*head);
  tail.appended = std::move(*appended);
  return tail;
}

}  // namespace corvane::platform
