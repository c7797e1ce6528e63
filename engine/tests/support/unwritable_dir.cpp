/*
 * The constructor picks one of two mechanisms from the effective user id, and the destructor
 * undoes that same one, provided it took hold.
 */
#include "support/unwritable_dir.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::testing {
namespace {

bool set_immutable(const std::filesystem::path& dir, bool on) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // The flags are read first and written back whole, so the directory's other attributes survive
  // both switching the immutable bit on and switching it off.
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

}  // namespace

ScopedUnwritableDir::ScopedUnwritableDir(std::filesystem::path dir) : dir_(std::move(dir)), as_root_(::geteuid() == 0) {
  ok_ = as_root_ ? set_immutable(dir_, true) : ::chmod(dir_.c_str(), 0500) == 0;
}

ScopedUnwritableDir::~ScopedUnwritableDir() {
  if (!ok_) return;
  if (as_root_) {
    set_immutable(dir_, false);
  } else {
    ::chmod(dir_.c_str(), 0700);
  }
}

}  // namespace corvane::testing
