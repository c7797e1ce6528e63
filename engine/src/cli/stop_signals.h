#pragma once
// SIGTERM, SIGINT, SIGHUP and SIGQUIT as a clean stop of `serve`: the first asks `stop` to stop, from a watcher
// thread (almost nothing may run inside a signal handler), after one line saying so; a second
// ends the process at once with 128 + its number, as someone pressing Ctrl-C twice expects.
// One instance at a time per process; destroying it restores the default actions.

#include <stop_token>

#include "runtime/spawn.h"

namespace corvane::cli {

class StopOnSignals {
 public:
  explicit StopOnSignals(std::stop_source stop);
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  runtime::Task watcher_;
};

}  // namespace corvane::cli
