/*
 * Loads a whole regular file into a string under a byte ceiling and turns each failure into an
 * error value. The kind and size are checked on the open descriptor before a byte is read. Reading
 * takes two passes, one for the measured size and one for what was appended since. The UTF-8 test
 * comes last, on the complete text.
 */
#include "tools/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/error.h"
#include "core/unicode_text.h"

namespace corvane::tools {
namespace {

// Closes the descriptor on every return path; copying is deleted because two owners would close
// the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

tl::unexpected<TextReadError> system_error(int error_number) {
  return tl::unexpected(TextReadError{.cause = TextReadError::Cause::System, .os_error = error_number});
}

}  // namespace

std::string TextReadError::describe(std::uint64_t max_bytes) const {
  switch (cause) {
    case Cause::System: return os_error_text(os_error);
    case Cause::NotRegular: return "not a regular file";
    case Cause::TooLarge: return fmt::format("file is {} bytes, over the {}-byte limit", size, max_bytes);
    case Cause::NotUtf8: return "stream did not contain valid UTF-8";
  }
  return "unreadable";
}

tl::expected<std::string, TextReadError> read_text_file(const std::string& path, std::uint64_t max_bytes) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe; it changes
  // nothing for the regular files that are read below.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return system_error(errno);
  struct stat info {};
  // The error value takes errno before the destructor of fd runs, so close cannot overwrite it.
  if (::fstat(fd.get(), &info) != 0) return system_error(errno);
  if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return tl::unexpected(TextReadError{.cause = TextReadError::Cause::NotRegular});
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes) return tl::unexpected(TextReadError{.cause = TextReadError::Cause::TooLarge, .size = size});

  std::string text(static_cast<size_t>(size), '\0');
  size_t filled = 0;
  // A read may return fewer bytes than asked for, so each one continues at filled. An end before
  // size means the file shrank, and the resize below drops the unused zero bytes.
  while (filled < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  text.resize(filled);
  // The file may have grown since it was measured: read on to its end, up to the ceiling.
  char more[4096];
  // Skipped when the first pass came up short. The bound is inclusive so that a text of exactly
  // max_bytes is still read on: with a ceiling of 10, a 10-byte file that gained 3 bytes becomes
  // 13 and is refused below. A file that reports size 0 yet has content, as under /proc, is read
  // entirely here.
  while (filled == size && text.size() <= max_bytes) {
    const ssize_t n = ::read(fd.get(), more, sizeof more);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) break;
    text.append(more, static_cast<size_t>(n));
  }
  filled = text.size();
  if (filled > max_bytes) return tl::unexpected(TextReadError{.cause = TextReadError::Cause::TooLarge, .size = filled});
  text.resize(filled);
  if (!is_valid_utf8(text)) return tl::unexpected(TextReadError{.cause = TextReadError::Cause::NotUtf8});
  return text;
}

}  // namespace corvane::tools
