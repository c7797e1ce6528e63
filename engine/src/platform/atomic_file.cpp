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

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, AtomicWriteOptions options) {
  std::filesystem::path directory = path.parent_path();
  std::filesystem::path temporary =
      directory / fmt::format(".{}.tmp.{}.{}", path.filename().string(), ::getpid(), to_hex(random_bytes(6)));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
  if (fd < 0) return fail(io_error("write", path, errno));
  // The creation mode is reduced by the umask; set it exactly so 0600 means 0600.
  ::fchmod(fd, options.mode);
  bool ok = write_all_fd(fd, bytes) && ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(temporary.c_str());
    return fail(io_error("write", path, saved));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    saved = errno;
    ::unlink(temporary.c_str());
    return fail(io_error("write", path, saved));
  }
  sync_directory(directory);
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

tl::expected<void, AppendFailure> try_append_line(const std::filesystem::path& path, std::string_view line,
                                                  unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return tl::unexpected(AppendFailure{AppendFailure::Step::Open, errno});
  std::string record(line);
  record += '\n';
  errno = 0;
  bool ok = write_all_fd(fd, record);
  // A write that took nothing leaves no error number of its own.
  int saved = errno != 0 ? errno : EIO;
  ::close(fd);
  if (!ok) return tl::unexpected(AppendFailure{AppendFailure::Step::Write, saved});
  return {};
}

Result<void> append_line(const std::filesystem::path& path, std::string_view line, unsigned mode) {
  auto appended = try_append_line(path, line, mode);
  if (!appended) return fail(io_error("append", path, appended.error().error_number));
  return {};
}

}  // namespace corvane::platform
