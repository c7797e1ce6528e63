#pragma once
// Which loops may run, and the runs started on this engine. Two pieces of process-wide state:
// the served configuration's loop selection (behind a read-write lock) and the table of runs
// in flight with their stop signals (a shared `LoopRunTable`, behind its own mutex). Every
// function here may be called from any thread; none waits on a run.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "loops/loop_store.h"
#include "runtime/watch.h"

namespace corvane::loops {

// Replaces the selection with the ids that are not blank, kept exactly as given; no such id
// removes the selection, so every loop may run.
void install_loop_selection(const std::vector<std::string>& loop_ids);
// True when no selection is installed or the id is in it (byte for byte).
bool is_loop_selected(std::string_view loop_id);

// A run's stop signal: false until the run is asked to stop. The table keeps the sending
// side; the runner and its turns hold receiving sides (copies of the shared pointer).
using LoopStopSignal = runtime::Watch<bool>;

// The runs started or resumed since boot, by run id. Shared between boot and the control
// plane; safe from any thread.
class LoopRunTable {
 public:
  // Registers a fresh signal under `run_id`, replacing (and dropping) one already there;
  // returns it for the runner.
  std::shared_ptr<LoopStopSignal> insert(const std::string& run_id);
  // Takes the run's signal out of the table; null when the id is not there.
  std::shared_ptr<LoopStopSignal> remove(std::string_view run_id);
  bool contains(std::string_view run_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<LoopStopSignal>, std::less<>> runs_;  // guarded by mutex_
};

struct LoopStartReply {
  std::string run_id;  // empty when nothing started
  bool started = false;
  std::string message;
};

struct LoopStopReply {
  bool stopped = false;
  std::string message;
};

// Refuses a loop that is not selected or whose definition does not load, with the user's
// text for each. This engine has no loop runner yet, so a loop that passes both is refused
// too, saying so; nothing is written and the table is unchanged.
LoopStartReply start_loop_run(const LoopStore& store, LoopRunTable& table, std::string_view loop_id);

// Removes the run from the table and raises its stop signal; the runner ends at its next
// check. "loop: no in-flight run '{}' on this engine" when the id is not in the table.
LoopStopReply stop_running_loop(LoopRunTable& table, std::string_view run_id);

}  // namespace corvane::loops
