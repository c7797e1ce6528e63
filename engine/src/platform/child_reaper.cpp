#include "platform/child_reaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::platform {
namespace {

struct Watched {
  pid_t pid;
  int pidfd;
};

class ChildReaper {
 public:
  void adopt(Watched child) {
    std::lock_guard lock(mutex_);
    arrived_.push_back(child);
    if (!thread_.joinable()) start();
    if (wake_fd_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wake_fd_, &one, sizeof one);
    }
  }

 private:
  // Expects mutex_ held. A failure leaves the children queued for the next adoption.
  void start() {
    if (wake_fd_ < 0) wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }

  void run() {
    std::vector<Watched> watched;
    while (true) {
      {
        std::lock_guard lock(mutex_);
        for (const Watched& child : arrived_) watched.push_back(child);
        arrived_.clear();
      }
      std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
      for (const Watched& child : watched) fds.push_back({child.pidfd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) {
        std::uint64_t count;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
      std::vector<Watched> still_running;
      for (size_t i = 0; i < watched.size(); ++i) {
        if (fds[i + 1].revents == 0) {
          still_running.push_back(watched[i]);
          continue;
        }
        int status;
        while (::waitpid(watched[i].pid, &status, WNOHANG) < 0 && errno == EINTR) {
        }
        ::close(watched[i].pidfd);
      }
      watched = std::move(still_running);
    }
  }

  std::mutex mutex_;
  std::vector<Watched> arrived_;  // guarded by mutex_
  int wake_fd_ = -1;              // guarded by mutex_ until the thread starts, then read-only
  std::thread thread_;            // guarded by mutex_
};

// Never destroyed: children may be handed over until the process ends, static destructors
// included, and the thread holds nothing that needs cleaning up.
ChildReaper& child_reaper() {
  static ChildReaper* reaper = new ChildReaper();
  return *reaper;
}

}  // namespace

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // A pidfd is close-on-exec from the start.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

void reap_when_exited(pid_t pid, int pidfd) { child_reaper().adopt({pid, pidfd}); }

}  // namespace corvane::platform
