#include "platform/spare_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/fd_io.h"
#include "platform/safe_open.h"

namespace corvane::platform {
namespace {

int flock_retrying(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The file systems (by device) that refused to exchange two names: a replacement there goes
// through a temporary file at once instead of writing a spare first.
class ExchangeRefusals {
 public:
  bool refused(int directory_fd, const std::filesystem::path& path) {
    if (!any_.load(std::memory_order_acquire)) return false;
    struct stat info {};
    const std::filesystem::path parent = path.parent_path();
    const int status = directory_fd == AT_FDCWD ? ::stat(parent.empty() ? "." : parent.c_str(), &info)
                                                : ::fstat(directory_fd, &info);
    if (status != 0) return false;
    std::lock_guard lock(mutex_);
    return std::find(devices_.begin(), devices_.end(), info.st_dev) != devices_.end();
  }

  void note(dev_t device) {
    std::lock_guard lock(mutex_);
    if (std::find(devices_.begin(), devices_.end(), device) == devices_.end()) devices_.push_back(device);
    any_.store(true, std::memory_order_release);
  }

 private:
  std::atomic<bool> any_{false};
  std::mutex mutex_;
  std::vector<dev_t> devices_;  // guarded by mutex_
};

ExchangeRefusals& exchange_refusals() {
  static auto* refusals = new ExchangeRefusals();  // never destroyed: files may be written while the process exits
  return *refusals;
}

struct OpenedSpare {
  UniqueFd fd;
  dev_t device = 0;
  bool created = false;  // by this open: it never held a target's content
};

// A spare this writer may fill: a regular file of this user with no other link.
bool usable_spare(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

// The spare opened and locked exclusively, or none when it cannot be used now: the caller goes
// the ordinary way and the spare is left where it is. It is judged before it is opened (another
// user's file, a link or a FIFO is never opened, let alone locked) and again on the descriptor;
// the lock is never waited for, since whoever holds it may hold it for ever (another user with
// a shared lock on the spare of a folder it can write to); after the lock it must still be the
// file its name holds (a writer that exchanged it while this one opened it made it the target).
std::optional<OpenedSpare> open_spare(int directory_fd, const std::filesystem::path& spare, unsigned create_mode) {
  constexpr int kAttempts = 4;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    OpenedSpare opened;
    struct stat named {};
    if (::fstatat(directory_fd, spare.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!usable_spare(named)) return std::nullopt;
      opened.fd = UniqueFd(::openat(directory_fd, spare.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    } else if (errno == ENOENT) {
      // Created here, so the writer knows it never held a target's content.
      opened.fd = UniqueFd(::openat(directory_fd, spare.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, create_mode));
      opened.created = true;
    } else {
      return std::nullopt;
    }
    if (!opened.fd) {
      if (errno == EINTR || errno == EEXIST || errno == ENOENT) continue;  // raced with another writer
      return std::nullopt;
    }
    struct stat held {};
    if (::fstat(opened.fd.get(), &held) != 0 || !usable_spare(held)) return std::nullopt;
    if (flock_retrying(opened.fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    if (::fstatat(directory_fd, spare.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
      continue;
    }
    opened.device = held.st_dev;
    return opened;
  }
  return std::nullopt;
}

// Whether renameat2 refused the exchange because the file system cannot do it.
bool exchange_unsupported(int number) { return number == EINVAL || number == ENOSYS || number == EOPNOTSUPP; }

}  // namespace

std::filesystem::path spare_path_for(const std::filesystem::path& path) {
  return path.parent_path() / fmt::format(".{}.spare", path.filename().string());
}

// The steps of `write_file_atomic` with the spare in place of a new temporary file.
SpareReplacement replace_through_spare(int directory_fd, const std::filesystem::path& path, std::string_view bytes,
                                       const AtomicWriteOptions& options) {
  using Outcome = SpareReplacement::Outcome;
  if (exchange_refusals().refused(directory_fd, path)) return {};
  const std::filesystem::path spare = spare_path_for(path);
  std::optional<OpenedSpare> opened = open_spare(directory_fd, spare, options.mode.value_or(0666));
  if (!opened) return {};
  const int fd = opened->fd.get();
  auto failed = [&](Outcome outcome, int number) {
    ::unlinkat(directory_fd, spare.c_str(), 0);  // still ours: its lock is held
    return SpareReplacement{outcome, number};
  };
  // A spare that held the target's content became the spare by the last exchange, which may
  // not be on disk yet (a caller that flushes the directory later). Were its new bytes to reach
  // the disk first, a crash could leave the target's name on this inode, half rewritten: so
  // the exchange is made durable first, unless the caller knows it is.
  if (!opened->created && !options.spare_exchange_flushed) {
    if (int saved = fsync_retrying(fd); saved != 0) return failed(Outcome::WriteFailed, saved);
  }
  // The spare keeps the mode it was created with; set it exactly, as a new file's is.
  if (options.mode && !options.less_umask) ::fchmod(fd, *options.mode);
  errno = 0;
  if (!write_all_fd(fd, bytes)) return failed(Outcome::WriteFailed, errno);
  // What is left of a longer old content goes.
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return failed(Outcome::WriteFailed, errno);
  if (int saved = fsync_retrying(fd); saved != 0) return failed(Outcome::WriteFailed, saved);
  // A directory at the target is not exchanged away: the rename fails on it as without a spare.
  struct stat target {};
  const bool onto_directory = ::fstatat(directory_fd, path.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISDIR(target.st_mode);
  if (onto_directory ||
      ::renameat2(directory_fd, spare.c_str(), directory_fd, path.c_str(), RENAME_EXCHANGE) != 0) {
    const int saved = onto_directory ? 0 : errno;
    if (exchange_unsupported(saved)) {
      exchange_refusals().note(opened->device);
      ::unlinkat(directory_fd, spare.c_str(), 0);
      return {};
    }
    // No target yet (or a directory there): the spare becomes the target by a plain rename.
    if (saved != 0 && saved != ENOENT) return failed(Outcome::CommitFailed, saved);
    if (::renameat(directory_fd, spare.c_str(), directory_fd, path.c_str()) != 0) {
      return failed(Outcome::CommitFailed, errno);
    }
  }
  // The descriptor now holds the new content under the target's name and readers wait for its
  // lock: it is let go of here, before the caller flushes the directory.
  return {Outcome::Replaced, 0};
}

void lock_for_reading(int fd) { flock_retrying(fd, LOCK_SH); }

}  // namespace corvane::platform
