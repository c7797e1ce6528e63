#pragma once
// A command's descendants, ended with it. A process the command started can leave its process
// group (`setsid`) and so outlive a kill of the group; a subreaper inherits every such orphan.
// Here the forked child becomes that subreaper: it forks once more, the new process goes on to
// run the command, and the subreaper stays behind to end whatever the command left.
//
// Runs between fork and exec in a copy of a threaded engine, so only async-signal-safe calls
// are made (no allocation, no locks, no formatted output).

#include <sys/types.h>

namespace corvane::platform {

// Call in a forked child, before exec, with the descriptor the child reports a failed exec
// on. Returns in the process that is to run the command (0, as fork does) or when the
// subreaper cannot be set up (-1, errno set; the caller fails the start, since nothing would
// then end what the command leaves). Otherwise never
// returns: the subreaper waits for the command or for SIGTERM, then SIGKILLs every descendant
// still alive, reaps them, and exits with the command's status (dying of the command's
// signal, or of SIGKILL when it was told to stop first).
pid_t fork_under_reaper(int exec_status_fd);

}  // namespace corvane::platform
