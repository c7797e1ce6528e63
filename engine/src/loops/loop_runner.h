#pragma once
// The loop runner: carries one run of one loop from its start (or from where an interrupted
// run left off) to "stopped", "done" or "failed", one iteration at a time, saving the whole
// record after every change. It knows nothing of turns, tools or models: it works through the
// three services its caller hands it (`LoopServices`), borrowed for the whole run.
//
// Two ways to end a run from outside:
// - the run's stop signal (a user's stop): read at the stop checks, before each iteration and
//   each listing of work items; the run ends "stopped" and says so on disk;
// - the runner task's stop token (the engine shutting down): the run ends at the next point
//   it can, records and saves nothing more, so its record stays "running" and the next boot
//   resumes it.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "loops/loop_def.h"
#include "loops/loop_run.h"
#include "loops/loop_store.h"
#include "runtime/watch.h"

namespace corvane::loops {

// A run's stop signal: false until the run is asked to stop. The manager's table keeps the
// sending side; the runner and its turns hold receiving sides (copies of the shared pointer).
using LoopStopSignal = runtime::Watch<bool>;

// What a successful iteration hands back.
struct IterationOutcome {
  std::string reply;     // the reply text of the iteration's turn
  std::string path;      // the complexity path the turn reported; "served" when none
  float score = 0;       // the complexity score (0 to 100); 0 when none
  std::string terminal;  // how the iteration ended: "done"
  // The actions refused at once for want of someone to approve them (LoopIteration's list).
  std::vector<std::string> awaited_approvals;

  bool operator==(const IterationOutcome&) const = default;
};

// Runs one iteration (the engine runs it as a served turn). `shutdown` is the runner task's
// stop token: an implementation gives up soon after it is requested.
class LoopIterationExecutor {
 public:
  virtual ~LoopIterationExecutor() = default;
  // The iteration's outcome, or the text it failed with.
  virtual tl::expected<IterationOutcome, std::string> run_iteration(const std::string& request,
                                                                     const std::string& thread_id,
                                                                     std::stop_token shutdown) = 0;
};

// Decides whether a "conditionMet" condition holds for an iteration's reply. Cannot fail.
class ConditionJudge {
 public:
  virtual ~ConditionJudge() = default;
  virtual bool judge(std::string_view condition, std::string_view reply, std::stop_token shutdown) = 0;
};

// Lists the work items of a "workItems" loop, in source order, or fails with a text.
class WorkItemSource {
 public:
  virtual ~WorkItemSource() = default;
  virtual tl::expected<std::vector<std::string>, std::string> enumerate_items(const WorkItemEnumerator& enumerator,
                                                                              std::stop_token shutdown) = 0;
};

// The judge of an engine without a reviewer: a condition is never met, so a "conditionMet"
// loop runs to its bound (a work-item loop makes one pass).
class NeverMetJudge final : public ConditionJudge {
 public:
  bool judge(std::string_view, std::string_view, std::stop_token) override { return false; }
};

// Borrowed for the whole run; each must outlive `drive_loop_run`.
struct LoopServices {
  LoopIterationExecutor& executor;
  ConditionJudge& judge;
  WorkItemSource& items;
};

struct LoopRunInputs {
  std::optional<LoopRun> existing;  // the record of an interrupted run to continue, or none
  LoopDef def;
  std::string run_id;
  std::int64_t started_at = 0;  // milliseconds since the Unix epoch
  std::shared_ptr<LoopStopSignal> stop;  // never null
  std::optional<LoopStore> store;        // none: nothing is saved
};

// Runs the loop to its end and returns the final record. Never fails: every failure ends in a
// recorded state. A failed save is logged and the run goes on (the next save writes the whole
// record again). An iteration or a listing that fails while the stop signal is up ends the run
// "stopped": the user asked for the stop, and the failure is most likely its effect.
LoopRun drive_loop_run(LoopRunInputs inputs, const LoopServices& services, std::stop_token shutdown = {});

}  // namespace corvane::loops
