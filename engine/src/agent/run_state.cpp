/*
 * Builds a run's starting state and holds two small helpers, for listing written paths and
 * measuring elapsed time.
 */
#include "agent/run_state.h"

#include <algorithm>

#include "core/seams.h"

namespace corvane::agent {

RunState new_run_state(EventLog log, std::shared_ptr<records::CheckpointJournal> checkpoints, StopSignal stop) {
  RunState state;
  state.log = std::move(log);
  state.checkpoints = std::move(checkpoints);
  state.stop = std::move(stop);
  state.stats.start = monotonic_now();
  return state;
}

bool record_written_path(RunState& state, std::string_view path) {
  // A linear search with exact comparison: "a.txt" and "./a.txt" count as two paths.
  if (std::find(state.written_paths.begin(), state.written_paths.end(), path) != state.written_paths.end()) {
    return false;
  }
  state.written_paths.emplace_back(path);
  return true;
}

std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
  auto now = std::chrono::steady_clock::now();
  // Without this, a negative difference would become a huge unsigned value.
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace corvane::agent
