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
