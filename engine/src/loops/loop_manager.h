#pragma once
// Which loops may run, and the runs started on this engine. Two pieces of process-wide state:
// the served configuration's loop selection (behind a read-write lock) and the table of runs
// in flight with their stop signals and runner tasks (a shared `LoopRunTable`, behind its own
// mutex). Starting or resuming a run builds the runner's services and spawns the runner as a
// named task of its own, which the table keeps. Every function here may be called from any
// thread; none waits on a run.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loops/loop_runner.h"
#include "loops/loop_store.h"
#include "runtime/spawn.h"

namespace corvane::agent {
class AnswerReviewer;
}
namespace corvane::invocation::gateway {
class GlobalGateway;
}

namespace corvane::loops {

// Replaces the selection with the ids that are not blank, kept exactly as given; no such id
// removes the selection, so every loop may run.
void install_loop_selection(const std::vector<std::string>& loop_ids);
// True when no selection is installed or the id is in it (byte for byte).
bool is_loop_selected(std::string_view loop_id);

// Builds one run's iteration executor over the run's stop signal. The engine's runs each
// iteration as a served turn, which lives above this area: boot installs that factory
// (serve/turn/loop_turns.h). Shared by every run; safe from any thread.
class LoopExecutorFactory {
 public:
  virtual ~LoopExecutorFactory() = default;
  virtual std::unique_ptr<LoopIterationExecutor> executor_for(std::shared_ptr<LoopStopSignal> stop) = 0;
};

// What a start or a resumption needs, all shared with the rest of the engine.
struct LoopRunners {
  std::shared_ptr<LoopExecutorFactory> executors;  // none: runs cannot start on this engine
  std::shared_ptr<agent::AnswerReviewer> reviewer;  // none: conditions are never met
  std::shared_ptr<invocation::gateway::GlobalGateway> gateway;  // where work items are listed
};

// The runs started or resumed since boot, by run id, and their runner tasks. Shared between
// boot and the control plane; safe from any thread.
//
// A run keeps its entry until a stop names it, even after it ended by itself. Its task is
// kept until the engine stops (`stop_runners`), or until a later start finds it finished.
class LoopRunTable {
 public:
  LoopRunTable() = default;
  LoopRunTable(const LoopRunTable&) = delete;
  LoopRunTable& operator=(const LoopRunTable&) = delete;
  ~LoopRunTable();

  // Registers a fresh signal under `run_id`, replacing (and dropping) one already there;
  // returns it for the runner.
  std::shared_ptr<LoopStopSignal> insert(const std::string& run_id);
  // Registers a fresh signal only when `run_id` is not in the table; null when it is.
  std::shared_ptr<LoopStopSignal> insert_new(const std::string& run_id);
  // Takes the run's signal out of the table; null when the id is not there.
  std::shared_ptr<LoopStopSignal> remove(std::string_view run_id);
  bool contains(std::string_view run_id) const;

  // Keeps a run's runner task. After `stop_runners` the task is stopped and joined at once.
  void keep_task(runtime::Task task);
  // Asks every runner to end through its own stop token (no user stop: their records stay
  // "running" for the next boot); returns at once.
  void request_stop_runners();
  // Asks every runner to end, then waits for them; later tasks are stopped as they come.
  void stop_runners();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<LoopStopSignal>, std::less<>> runs_;  // guarded by mutex_
  std::vector<runtime::Task> tasks_;                                            // guarded by mutex_
  bool stopping_ = false;                                                       // guarded by mutex_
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

// Starts a run of a selected loop whose definition loads: "run_{stem}_{ms}", the next free
// millisecond when that id is already in the table or has a run file, so two starts in one
// millisecond get two runs. Refuses a loop that is not selected or whose definition does not
// load, with the user's text for each; nothing is written then.
LoopStartReply start_loop_run(const LoopRunners& runners, const LoopStore& store, LoopRunTable& table,
                              std::string_view loop_id);

// Continues, once at boot, every stored run still "running", newest first, whether or not
// its loop is still selected; a run whose definition no longer loads is saved "stopped"
// instead. Returns how many runs were resumed.
std::size_t resume_interrupted_loop_runs(const LoopRunners& runners, const LoopStore& store, LoopRunTable& table);

// Builds the run's services and spawns its runner, kept by `table`. Throws std::system_error
// when no thread can be started.
void spawn_loop_runner(const LoopRunners& runners, LoopRunTable& table, LoopRunInputs inputs);

// Removes the run from the table and raises its stop signal; the runner ends at its next
// check. "loop: no in-flight run '{}' on this engine" when the id is not in the table.
LoopStopReply stop_running_loop(LoopRunTable& table, std::string_view run_id);

}  // namespace corvane::loops
