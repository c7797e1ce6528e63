#pragma once
// Running one child for the tool runtime (a shell command, a checker, the Docker command
// line): the engine's environment without the account key, empty standard input, both outputs
// collected, and a time limit that kills the child's whole process group. Blocking; safe from
// any thread.

#include <chrono>
#include <string>

#include <tl/expected.hpp>

#include "platform/process.h"

namespace corvane::tools {

// Runs `spec` (its environment is replaced as above) until the child ends or `limit` passes;
// a limit of zero or less ends it at once. The error is the system's text when the child
// cannot be started ("No such file or directory (os error 2)").
tl::expected<platform::ProcessResult, std::string> run_child_command(platform::ProcessSpec spec,
                                                                     std::chrono::nanoseconds limit);

}  // namespace corvane::tools
