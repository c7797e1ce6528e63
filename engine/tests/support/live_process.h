#pragma once
// Asking whether a process a test started (directly or through a command) still runs: for
// checks that a killed command left nothing behind. A zombie counts as ended.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

namespace corvane::testing {

// True while /proc shows the process in a state other than zombie or dead.
bool process_alive(pid_t pid);

// True once every thread of the process is stopped (SIGSTOP takes effect thread by thread).
bool process_stopped(pid_t pid);

// Stops every one of `pids` (SIGSTOP) and waits, up to 10 s, until each is stopped or can no
// longer run: a process that has ended, or a zombie that its stopped parent has not reaped (a
// helper of the enclosure that ended as the stop came). False when one still runs then.
bool hold_still(const std::vector<pid_t>& pids);

// When the kernel started the process, since the machine booted, to the clock tick (10 ms
// here); none once it has gone. Unlike the moment a test first sees it, it does not depend on
// how soon the test looked.
std::optional<std::chrono::milliseconds> process_start_time(pid_t pid);

// Every process below `pid` (children of all its threads, and theirs).
std::vector<pid_t> descendants_of(pid_t pid);

// The process id written as decimal text into `file` (by "echo $! > file"); none until the
// file holds a whole number.
std::optional<pid_t> read_pid_file(const std::filesystem::path& file);

}  // namespace corvane::testing
