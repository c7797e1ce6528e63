#pragma once
// Reaping children that nobody waits for: the engine's one reaper thread watches their pidfds
// and collects each exit as it comes, so a child its owner does not kill (`UnkilledChild`)
// never lingers as a zombie. Safe from any thread.

#include <sys/types.h>

namespace corvane::platform {

// A descriptor that becomes readable when the child `pid` exits (close-on-exec), or -1 with
// errno set when the kernel cannot give one.
int open_pidfd(pid_t pid);

// Takes `pidfd` (of the unreaped child `pid`) over: the reaper thread reaps the child when it
// exits and closes the descriptor. The thread starts at the first call and lives as long as
// the engine; should it fail to start, the next call tries again.
void reap_when_exited(pid_t pid, int pidfd);

}  // namespace corvane::platform
