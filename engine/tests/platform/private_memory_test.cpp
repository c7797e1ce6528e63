#include "platform/private_memory.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

// Run in a child, so the test process itself stays dumpable: after the call the process is
// not dumpable and may write no core file of any size.
TEST(KeepMemoryPrivate, LeavesNoWayToDumpTheProcess) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool done = !keep_memory_private().has_value();
    rlimit core{};
    const bool no_core = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
    const bool undumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
    ::_exit((done ? 0 : 1) | (no_core ? 0 : 2) | (undumpable ? 0 : 4));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: said a failure, 2: a core limit is left, 4: still dumpable";
}

}  // namespace
}  // namespace corvane::platform
