// The matcher cache is shared with background tasks that the process joins only while it
// exits (the journal's writer redacts each entry it writes), so it must stay usable for the
// whole teardown.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "secrets/secret_matcher.h"

namespace corvane::secrets {
namespace {

// Two threads keep building and looking up matchers for ever-new lists (64 alive at a time,
// so the cache keeps growing and pruning) while the main thread exits the process.
[[noreturn]] void exit_while_matchers_are_looked_up() {
  std::atomic<int> looking_up{0};
  for (int thread = 0; thread < 2; ++thread) {
    std::thread([&looking_up] {
      std::vector<SecretList> live(64);
      for (unsigned round = 0;; ++round) {
        live[round % live.size()] = std::make_shared<const std::vector<ScopedSecret>>(
            std::vector<ScopedSecret>{{"k", "value-" + std::to_string(round)}});
        (void)secret_matcher_for(live[round % live.size()]);
        if (round == 0) looking_up.fetch_add(1);
      }
    }).detach();
  }
  while (looking_up.load() < 2) std::this_thread::yield();
  std::exit(0);
}

TEST(SecretMatcherCacheTest, StaysUsableWhileTheProcessExits) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) exit_while_matchers_are_looked_up();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the exiting process died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace corvane::secrets
