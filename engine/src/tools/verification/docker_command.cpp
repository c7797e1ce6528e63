/*
 * Runs the docker client as a child process under a time limit and folds its exit status and
 * output into one result.
 */
#include "tools/verification/docker_command.h"

#include <chrono>

#include <fmt/format.h>

#include "core/utf8_repair.h"
#include "tools/child_command.h"

namespace corvane::tools::verification {

DockerResult run_docker(const std::vector<std::string>& args, unsigned seconds) {
  platform::ProcessSpec spec;
  spec.argv.reserve(args.size() + 1);
  spec.argv.emplace_back("docker");
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto result = run_child_command(std::move(spec), std::chrono::seconds(seconds));
  if (!result) return {.ok = false, .output = fmt::format("docker not runnable: {}", result.error())};
  // A run ended by a signal has no exit code, and an absent optional never equals 0, so it counts
  // as not ok.
  return {.ok = !result->timed_out && result->exit_code == 0,
          .output = to_utf8_lossy(result->stdout_text) + to_utf8_lossy(result->stderr_text)};
}

void remove_container(std::string_view name) { (void)run_docker({"rm", "-f", std::string(name)}, 15); }

}  // namespace corvane::tools::verification
