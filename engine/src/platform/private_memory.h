#pragma once
// Keeping a process's memory to itself: the serving engine holds the account key and the
// session secrets, so neither a core file nor another process of the same user may read them.

#include <optional>
#include <string>

namespace corvane::platform {

// Marks this process as not dumpable (no core file, whatever the core limit and pattern; no
// ptrace or /proc/<pid>/mem for other processes of the user) and sets its core-file limit to
// 0, so a crash writes nothing even where the mark is ignored. A child keeps the limit, and
// the mark until it runs another program. Returns what could not be done, for the caller to
// say; the process goes on either way.
std::optional<std::string> keep_memory_private();

}  // namespace corvane::platform
