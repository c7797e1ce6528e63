#include "core/fd_io.h"
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/seams.h"

namespace corvane::platform {
namespace {

EngineError io_error(std::string_view verb, const std::filesystem::path& path, int error_number) {
  return EngineError::io(fmt::format("{} {}: {}", verb, path.string(), os_error_text(error_number)));
}

void sync_directory(const std::filesystem::path& directory) {
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Writes `bytes` to the newly opened `fd` with exactly `mode`, flushes and closes it; the
// errno of the first failure, or 0.
int fill_and_close(int fd, std::string_view bytes, unsigned mode) {
  // The creation mode is reduced by the umask; set it exactly so 0600 means 0600.
  ::fchmod(fd, mode);
  bool ok = write_all_fd(fd, bytes) && ::fsync(fd) == 0;
  int saved = ok ? 0 : errno;
  ::close(fd);
  return saved;
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, AtomicWriteOptions options) {
  std::filesystem::path directory = path.parent_path();
  std::filesystem::path temporary =
      directory / fmt::format(".{}.tmp.{}.{}", path.filename().string(), ::getpid(), to_hex(random_bytes(6)));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
  if (fd < 0) return fail(io_error("write", path, errno));
  if (int saved = fill_and_close(fd, bytes, options.mode); saved != 0) {
    ::unlink(temporary.c_str());
    return fail(io_error("write", path, saved));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    return fail(io_error("write", path, saved));
  }
  sync_directory(directory);
  return {};
}

Result<void> write_file_synced(const std::filesystem::path& temporary, std::string_view bytes,
                               AtomicWriteOptions options) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, options.mode);
  if (fd < 0) return fail(io_error("write", temporary, errno));
  if (int saved = fill_and_close(fd, bytes, options.mode); saved != 0) return fail(io_error("write", temporary, saved));
  return {};
}

Result<void> commit_file(const std::filesystem::path& temporary, const std::filesystem::path& path) {
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(io_error("rename", temporary, errno));
  sync_directory(path.parent_path());
  return {};
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(io_error("read", path, errno));
  }
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      return fail(io_error("read", path, saved));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

Result<void> append_line(const std::filesystem::path& path, std::string_view line, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return fail(io_error("append", path, errno));
  std::string record(line);
  record += '\n';
  bool ok = write_all_fd(fd, record);
  int saved = errno;
  ::close(fd);
  if (!ok) return fail(io_error("append", path, saved));
  return {};
}

}  // namespace corvane::platform
