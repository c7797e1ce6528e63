#pragma once
// The agent loop's single entry: `run_agent_loop` runs one agent on one request until the run
// reaches a terminal reason and returns the final answer with that reason (`LoopOutcome`), so
// a caller decides on values, not on the answer's wording. It owns what surrounds the step
// loop: the hand-off to an external agent, the turn limit and the turn deadline, the durable
// variant, the terminal reason and the notes derived from it, the loop summary and the plugin
// event, and the hand-over to respond-and-finish. The step itself (one model turn with its
// action, gates, dispatch, guards and verification) is the driver's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/model_step/supervisor_prompt.h"
#include "agent/terminal_reason.h"
#include "core/error.h"
#include "threads/thread_records.h"

namespace corvane::agent {
class StopSignal;
struct AgentToolContext;
struct RunState;
}  // namespace corvane::agent

namespace corvane::agent::run {

struct AgentLoopRequest;

inline constexpr std::uint32_t kMaxTurns = 28;

// What one turn of the driver is given besides the run's state.
struct RunInput {
  AgentToolContext& context;
  const std::string& system_prompt;
  const std::optional<model_step::SupervisorPrompt>& built;  // the run's default context
};

// The agent driver's turn.
class AgentStepDriver {
 public:
  virtual ~AgentStepDriver() = default;
  virtual StepOutcome drive_turn(const RunInput& input, RunState& state) = 0;
};

// `CORVANE_TURN_DEADLINE_MS` trimmed, as an unsigned decimal with an optional leading "+";
// 0 (no deadline) when unset, empty, a lone sign, any other character or beyond 64 bits.
std::uint64_t turn_deadline_ms();

// The sentence the answer's warning carries for a reason that stopped the loop early; none
// for a normal completion and an unrecoverable error (which has its failure text).
std::optional<std::string> stop_note_for(const TerminalReason& reason);

// What a run that reached an answer ends with. `reason` is never `UnrecoverableError` with
// nothing done (that run fails instead); with work done, the answer is the direct report of it.
struct LoopOutcome {
  std::string answer;
  TerminalReason reason;
  // The build verification's last report failed: the answer carries the warning that the code
  // does not run yet.
  bool code_fails = false;
};

// `history` becomes the run's log, so it is taken, not copied: a served turn in flight holds its
// conversation once less.
Result<LoopOutcome> run_agent_loop(std::vector<threads::ChatMessage> history, AgentToolContext& context,
                                  const std::string& system_prompt, const StopSignal& stop, AgentStepDriver& driver);
// The flow interpreter's road: the request becomes the run's inputs.
Result<LoopOutcome> run_agent_loop(AgentLoopRequest request, AgentStepDriver& driver);

}  // namespace corvane::agent::run
