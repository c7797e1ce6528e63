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
  return OsError{error_number}.to_engine_error(fmt::format("{} {}: {}", verb, path.string(), os_error_text(error_number)));
}

void sync_directory(const std::filesystem::path& directory) {
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Writes `bytes` to the newly opened `fd` with `mode` (exactly, or as the umask left it),
// flushes and closes it; the errno of the first failure, or 0.
int fill_and_close(int fd, std::string_view bytes, const AtomicWriteOptions& options) {
  // The creation mode is reduced by the umask; set it exactly so 0600 means 0600.
  if (!options.less_umask) ::fchmod(fd, options.mode);
  bool ok = write_all_fd(fd, bytes) && ::fsync(fd) == 0;
  int saved = ok ? 0 : errno;
  ::close(fd);
  return saved;
}

}  // namespace

std::string OsError::text() const { return os_error_text(number); }

EngineError OsError::to_engine_error(std::string message) const {
  EngineError error = EngineError::io(std::move(message));
  if (number == ENOENT) return std::move(error).with(EngineError::Cause::NotFound);
  if (number == ETIMEDOUT) return std::move(error).with(EngineError::Cause::TimedOut);
  return error;
}

OsResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes, AtomicWriteOptions options) {
  return replace_file_at(AT_FDCWD, path.string(), bytes, options);
}

OsResult<void> replace_file_at(int directory_fd, std::string_view name, std::string_view bytes,
                               AtomicWriteOptions options) {
  const std::filesystem::path path(name);
  std::filesystem::path directory = path.parent_path();
  std::filesystem::path temporary =
      directory / fmt::format(".{}.tmp.{}.{}", path.filename().string(), ::getpid(), to_hex(random_bytes(6)));
  int fd = ::openat(directory_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
  if (fd < 0) return tl::unexpected(OsError{errno});
  if (int saved = fill_and_close(fd, bytes, options); saved != 0) {
    ::unlinkat(directory_fd, temporary.c_str(), 0);
    return tl::unexpected(OsError{saved});
  }
  if (::renameat(directory_fd, temporary.c_str(), directory_fd, path.c_str()) != 0) {
    int saved = errno;
    ::unlinkat(directory_fd, temporary.c_str(), 0);
    return tl::unexpected(OsError{saved});
  }
  if (directory_fd == AT_FDCWD) {
    sync_directory(directory);
  } else {
    ::fsync(directory_fd);
  }
  return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, AtomicWriteOptions options) {
  auto written = replace_file(path, bytes, options);
  if (!written) return fail(io_error("write", path, written.error().number));
  return {};
}

Result<void> write_file_synced(const std::filesystem::path& temporary, std::string_view bytes,
                               AtomicWriteOptions options) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, options.mode);
  if (fd < 0) return fail(io_error("write", temporary, errno));
  if (int saved = fill_and_close(fd, bytes, options); saved != 0) return fail(io_error("write", temporary, saved));
  return {};
}

Result<void> commit_file(const std::filesystem::path& temporary, const std::filesystem::path& path) {
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(io_error("rename", temporary, errno));
  sync_directory(path.parent_path());
  return {};
}

OsResult<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  return read_whole_file_at(AT_FDCWD, path.string(), /*follow_links=*/true);
}

OsResult<std::optional<std::string>> read_whole_file_at(int directory_fd, std::string_view name, bool follow_links) {
  const std::string owned(name);
  int fd = ::openat(directory_fd, owned.c_str(), O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW | O_NONBLOCK));
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return tl::unexpected(OsError{errno});
  }
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      return tl::unexpected(OsError{saved});
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return fail(io_error("read", path, text.error().number));
  return std::move(*text);
}

std::string line_to_append(int fd, std::string_view line) {
  std::string record;
  struct stat metadata {};
  char last = '\n';
  if (::fstat(fd, &metadata) == 0 && metadata.st_size > 0 && ::pread(fd, &last, 1, metadata.st_size - 1) == 1 &&
      last != '\n') {
    record += '\n';
  }
  record.append(line);
  record += '\n';
  return record;
}

tl::expected<void, AppendFailure> append_line_to_fd(int fd, std::string_view line) {
  std::string record = line_to_append(fd, line);
  errno = 0;
  if (write_all_fd(fd, record)) return {};
  // A write that took nothing leaves no error number of its own.
  return tl::unexpected(AppendFailure{AppendFailure::Step::Write, OsError{errno != 0 ? errno : EIO}});
}

tl::expected<void, AppendFailure> try_append_line(const std::filesystem::path& path, std::string_view line,
                                                  unsigned mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return tl::unexpected(AppendFailure{AppendFailure::Step::Open, OsError{errno}});
  auto appended = append_line_to_fd(fd, line);
  ::close(fd);
  return appended;
}

Result<void> append_line(const std::filesystem::path& path, std::string_view line, unsigned mode) {
  auto appended = try_append_line(path, line, mode);
  if (!appended) return fail(io_error("append", path, appended.error().error.number));
  return {};
}

}  // namespace corvane::platform
