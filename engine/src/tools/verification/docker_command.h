#pragma once
// The Docker command line as verification uses it: one "docker" run with a hard time limit,
// and the removal of a throwaway container. Blocking; safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::tools::verification {

struct DockerResult {
  bool ok = false;     // exited with status 0 before the limit
  std::string output;  // standard output followed directly by standard error
};

// Runs "docker" with `args` (no shell) for at most `seconds`; at the limit its process group
// is killed. "docker not runnable: {system text}" when it cannot be started.
DockerResult run_docker(const std::vector<std::string>& args, unsigned seconds);

// "docker rm -f {name}" with a 15-second limit; the outcome is ignored.
void remove_container(std::string_view name);

}  // namespace corvane::tools::verification
