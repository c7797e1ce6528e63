/*
 * Starts the engine binary with a freshly built environment instead of the test's own, waits for
 * it with a 30-second limit and returns the process result.
 */
#include "support/run_engine.h"

#include <cstdlib>
#include <stdexcept>
#include "support/build_paths.h"

namespace corvane::testing {

platform::ProcessResult run_engine(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  platform::ProcessSpec spec;
  spec.argv.push_back(corvane_binary().string());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.environment = {"PATH=/usr/bin:/bin"};
  // Left out when unset, so the child sees no variable rather than an empty one.
  if (const char* home = std::getenv("CORVANE_HOME")) spec.environment.push_back(std::string("CORVANE_HOME=") + home);
  spec.environment.insert(spec.environment.end(), extra_env.begin(), extra_env.end());
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(30);
  auto result = platform::run_process(spec, options);
  // An error from run_process becomes an exception, so callers need no Result check.
  if (!result) throw std::runtime_error(result.error().display());
  return *result;
}

}  // namespace corvane::testing
