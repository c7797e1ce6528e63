#pragma once
// `ScriptedStepDriver`: an agent step driver whose turns a test scripts. Each turn calls
// `step` with the turn's number (from 1), what the run handed the turn and the run's state;
// without a script every turn completes the run. Tests of the areas above the agent loop use
// it to see what a run was given and to end it the way they need.

#include <functional>

#include "agent/run/run_loop.h"
#include "agent/run_state.h"
#include "agent/terminal_reason.h"

namespace corvane::testing {

class ScriptedStepDriver final : public agent::run::AgentStepDriver {
 public:
  std::function<agent::StepOutcome(int turn, const agent::run::RunInput& input, agent::RunState& state)> step;
  int turns = 0;

  agent::StepOutcome drive_turn(const agent::run::RunInput& input, agent::RunState& state) override {
    ++turns;
    if (step) return step(turns, input, state);
    return agent::StepOutcome::terminal(agent::TerminalReason{agent::TerminalReason::NormalCompletion{}});
  }
};

}  // namespace corvane::testing
