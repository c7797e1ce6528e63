#pragma once
// Holds the process's file size limit at `bytes` for as long as it lives: a write that would
// grow a file past it is cut short, and the next one fails with EFBIG, as writes to a disk that
// fills up do. The signal the limit raises is ignored meanwhile; both are restored when it is
// destroyed. For one test at a time: the limit holds for every thread of the process.

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <stdexcept>

namespace corvane::testing {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(std::uintmax_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit RLIMIT_FSIZE");
    previous_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) throw std::runtime_error("setrlimit RLIMIT_FSIZE");
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_signal_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_signal_ = SIG_DFL;
};

}  // namespace corvane::testing
