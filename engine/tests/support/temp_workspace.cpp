/*
 * Builds the file trees that workspace tests need: a root, a sibling directory outside it, and
 * helpers that place files, links and odd cases at paths relative to the root. Helpers that create
 * an entry return its full path.
 */
#include "support/temp_workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace corvane::testing {

namespace fs = std::filesystem;

TempWorkspace::TempWorkspace() : root_(base_.path() / "ws"), outside_(base_.path() / "outside") {
  fs::create_directories(root_);
  fs::create_directories(outside_);
}

std::string TempWorkspace::path(const std::string& relative) const {
  // Joining an empty path would add a trailing slash to the root.
  return relative.empty() ? root_.string() : (root_ / relative).string();
}

fs::path TempWorkspace::file(const std::string& relative, const std::string& content) {
  fs::path full = root_ / relative;
  write_text(full, content);
  return full;
}

fs::path TempWorkspace::dir(const std::string& relative) {
  fs::path full = root_ / relative;
  fs::create_directories(full);
  return full;
}

// The target is stored as given and need not exist, so dangling links and links leading outside
// the root can be made.
fs::path TempWorkspace::link(const std::string& relative, const fs::path& target) {
  fs::path full = root_ / relative;
  fs::create_directories(full.parent_path());
  if (::symlink(target.c_str(), full.c_str()) != 0) throw std::runtime_error("symlink failed: " + full.string());
  return full;
}

void TempWorkspace::set_mtime(const std::string& relative, std::int64_t seconds, std::uint32_t nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(nanoseconds);
  // Sets access and modification time alike, and on a symlink changes the link itself, not its
  // target.
  if (::utimensat(AT_FDCWD, (root_ / relative).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat failed: " + relative);
  }
}

fs::path TempWorkspace::sparse_file(const std::string& relative, std::uint64_t size, const std::string& head) {
  fs::path full = root_ / relative;
  fs::create_directories(full.parent_path());
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Extending past the head leaves a hole that reads as zeros, so a huge file takes little disk
  // space. A size below the head's length cuts the head.
  if (fd < 0 || ::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
      ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    throw std::runtime_error("sparse file failed");
  }
  ::close(fd);
  return full;
}

fs::path TempWorkspace::non_utf8_file(const std::string& relative_dir, const std::string& content) {
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so this name cannot be decoded as text.
  fs::path full = (relative_dir.empty() ? root_ : root_ / relative_dir) / std::string("bad-\xff\xfe.txt");
  write_text(full, content);
  return full;
}

}  // namespace corvane::testing
