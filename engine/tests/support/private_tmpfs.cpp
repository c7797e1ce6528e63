/*
 * Gives the calling thread its own mount namespace, mounts a size-limited tmpfs there, and can
 * fill a file system to the last byte. Construction goes in steps, and the first that fails sets
 * `problem_` and skips the rest. Namespaces belong to a thread, so the object must be destroyed on
 * the thread that made it.
 */
#include "support/private_tmpfs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace corvane::testing {
namespace {

std::string failed(std::string_view step, int error_number) {
  return std::string(step) + ": " + std::strerror(error_number);
}

}  // namespace

ScopedPrivateTmpfs::ScopedPrivateTmpfs(std::filesystem::path dir, std::uintmax_t bytes) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
  original_namespace_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (original_namespace_ < 0) {
    problem_ = failed("open /proc/thread-self/ns/mnt", errno);
    return;
  }
  if (::unshare(CLONE_NEWNS) != 0) {
    // The descriptor stays open here; the destructor closes it through `leave_namespace`.
    problem_ = failed("no mount namespace of its own (unshare)", errno);
    return;
  }
  // Mounts made here must not reach the namespace the thread came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // `errno` is read before `leave_namespace`, whose system calls may change it.
    problem_ = failed("make / private", errno);
    leave_namespace();
    return;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    problem_ = failed("mount a tmpfs", errno);
    leave_namespace();
    return;
  }
  mounted_ = true;
}

ScopedPrivateTmpfs::~ScopedPrivateTmpfs() {
  // Must come before leaving, since the mount exists only in the private namespace. MNT_DETACH
  // works even while files there are open.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  leave_namespace();
}

void ScopedPrivateTmpfs::leave_namespace() {
  // Makes a second call do nothing, as when the destructor follows a failed constructor.
  if (original_namespace_ < 0) return;
  (void)::setns(original_namespace_, CLONE_NEWNS);
  ::close(original_namespace_);
  original_namespace_ = -1;
}

std::uintmax_t fill_file_system(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::uintmax_t taken = 0;
  const std::string block(1 << 16, 'f');
  // Large blocks first, then ever smaller ones, down to the last byte a page still holds.
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (true) {
      const ssize_t n = ::write(fd, block.data(), size);
      // A short write is counted and the same size tried again; only a failure moves on to the
      // next half, from 65536 down to 1.
      if (n <= 0) break;
      taken += static_cast<std::uintmax_t>(n);
    }
  }
  ::close(fd);
  return taken;
}

}  // namespace corvane::testing
