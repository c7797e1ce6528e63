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

FileProbe probe_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return FileProbe{stamp_of(info)};
  return FileProbe{std::nullopt, errno == ENOENT || errno == ENOTDIR};
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) { return probe_file(path).stamp; }

std::optional<FileStamp> file_stamp_at(int directory, const char* name) {
  struct stat info {};
  if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return stamp_of(info);
}

std::optional<FileStamp> file_stamp_of_fd(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return stamp_of(info);
}

std::optional<FileTail> open_file_tail(const std::filesystem::path& path, std::size_t head_length) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const FileStamp stamp = stamp_of(info);
  auto head = read_at(fd.get(), 0, static_cast<std::size_t>(std::min<std::uint64_t>(head_length, stamp.size)));
  if (!head) return std::nullopt;
  return FileTail{stamp, std::move(*head), std::move(fd)};
}

std::optional<std::uint64_t> read_whole_lines(const FileTail& tail, std::uint64_t offset,
                                              const std::function<void(std::string_view)>& lines) {
  // Pieces small enough to stay in the processor's cache while their lines are read; a line
  // longer than a piece grows it.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string buffer;
  std::size_t kept = 0;  // bytes at the front of `buffer` after the last "\n" handed over
  std::uint64_t next = offset;
  // Only what the stat saw: a line still being appended may end cut there, and the caller
  // leaves it for its next read.
  while (next < tail.stamp.size) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, tail.stamp.size - next));
    if (buffer.size() < kept + piece) buffer.resize(kept + piece);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - kept, tail.stamp.size - next));
    const ssize_t got = ::pread(tail.fd.get(), buffer.data() + kept, want, static_cast<off_t>(next));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    next += static_cast<std::uint64_t>(got);
    const std::string_view filled(buffer.data(), kept + static_cast<std::size_t>(got));
    const std::size_t end = filled.rfind('\n');
    if (end == std::string_view::npos) {
      kept = filled.size();
      continue;
    }
    lines(filled.substr(0, end + 1));
    kept = filled.size() - (end + 1);
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(end + 1),
              buffer.begin() + static_cast<std::ptrdiff_t>(filled.size()), buffer.begin());
  }
  return next - kept;
}

}  // namespace corvane::platform
