/*
 * Loops over write, advancing by the count the kernel accepted, so a short write resumes at the
 * first unwritten byte.
 */
#include "core/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace corvane {

std::size_t write_fd_prefix(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // Interrupted before anything was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return written;
}

bool write_all_fd(int fd, std::string_view bytes) { return write_fd_prefix(fd, bytes) == bytes.size(); }

}  // namespace corvane
