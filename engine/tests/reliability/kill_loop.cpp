#include "reliability/kill_loop.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace corvane::reliability {

std::int64_t run_and_kill(std::int64_t first, const std::function<void(std::int64_t)>& write, std::mt19937& random) {
  int fds[2];
  if (::pipe(fds) != 0) ADD_FAILURE() << "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    for (std::int64_t n = first;; ++n) {
      write(n);
      if (::write(fds[1], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) ::_exit(3);
    }
  }
  ::close(fds[1]);
  // Wait for 0–2 finished writes (so some kills land before the child wrote anything and some
  // mid-stream), then a random instant within the next two milliseconds.
  std::int64_t last = first - 1;
  int wait_for = std::uniform_int_distribution<int>(0, 2)(random);
  for (int i = 0; i < wait_for; ++i) {
    std::int64_t n = 0;
    if (::read(fds[0], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) break;
    last = n;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer died on its own, status " << status;
  std::int64_t n = 0;
  while (::read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) last = n;
  ::close(fds[0]);
  return last;
}

}  // namespace corvane::reliability
