#pragma once
// The production agent driver: the run entry's `AgentStepDriver` whose turn is
// `drive_agent_step` over the real services: the tool dispatch with the run's touched paths
// and checkpoint journal, the verification run, the device stand-in, and the run entry itself
// for spawned sub-agents and delegates. Stateless and shared by every run; safe from any
// thread.

#include "agent/run_loop.h"

namespace corvane::agent {

struct StepServices;

// The services a production step uses; `driver` runs the nested runs.
StepServices production_step_services(AgentStepDriver& driver);

// The one production driver of the process.
AgentStepDriver& agent_step_driver();

}  // namespace corvane::agent
