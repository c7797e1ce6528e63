#pragma once
// The built `corvane` running as a child process for as long as a test needs it (a serving
// engine does not end by itself): its standard output and error are read on a thread of
// their own into line lists that the test may read at any time. Destroying it (or `stop`)
// kills the child's process group, which it leads, and reaps it: exactly what it started.
//
// The child sees only the environment given (plus PATH=/usr/bin:/bin unless it gives a PATH);
// accessors are safe from any thread.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

class ServingEngine {
 public:
  // Starts `corvane` with `args` in `working_directory`; `environment` holds "NAME=value".
  // Throws std::runtime_error when it cannot start.
  ServingEngine(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                const std::filesystem::path& working_directory);
  ~ServingEngine();
  ServingEngine(const ServingEngine&) = delete;
  ServingEngine& operator=(const ServingEngine&) = delete;

  pid_t pid() const;
  std::vector<std::string> stderr_lines() const;
  std::vector<std::string> stdout_lines() const;
  // True once a standard-error line contains `text`; false when the limit passes or the
  // child ends first.
  bool wait_for_stderr(const std::string& text, std::chrono::steady_clock::duration limit) const;
  // Waits for the child to end by itself; its exit code, or none (the limit passed, or a
  // signal ended it).
  std::optional<int> wait_exit(std::chrono::steady_clock::duration limit);
  // Kills the process group and reaps it; idempotent.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvane::testing
