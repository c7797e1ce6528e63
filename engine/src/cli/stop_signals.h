#pragma once
// SIGTERM, SIGINT, SIGHUP and SIGQUIT as a clean stop of a long-running command (`serve`,
// `daemon`): the first asks `stop` to stop, from a watcher thread (almost nothing may run inside
// a signal handler), after one status line saying what happens now; a second ends the process at
// once with 128 + its number, as someone pressing Ctrl-C twice expects. One instance at a time per
// process; destroying it restores the default actions.

#include <stop_token>
#include <string>

#include "runtime/spawn.h"

namespace corvane::cli {

// What `serve` says when it stops on a signal.
inline constexpr std::string_view kServeStopNotice = "stopping: finishing the turns in flight (a second signal ends at once)";

class StopOnSignals {
 public:
  StopOnSignals(std::stop_source stop, std::string notice);
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  runtime::Task watcher_;
};

}  // namespace corvane::cli
