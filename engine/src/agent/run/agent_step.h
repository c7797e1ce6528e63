#pragma once
// One step of an agent run (`drive_agent_step`): one model turn under the action grammar and
// the action the model chose. The run entry calls it again after every step that ends with
// Continue; the step keeps nothing of its own between calls, everything that must survive is
// in the run's state and log.
//
// The dispatch: an invoke of "research" (with a research front) is web research; "device_use"
// or "device" is device use; any other invoke is a tool action; a delegation and a spawn only
// in a top-level run; questions when they are admitted; everything else (a final answer, free
// text, an action whose condition failed) finishes.
//
// What a step reaches outside the agent loop's own code is its `actions::StepServices`
// (actions/step_services.h): the tool dispatch is its default, production wires the rest
// (`production_step_services`, the process's one `agent_step_driver`); tests script each member.
//
// Steps of one run never overlap; a step blocks on the model, tools, nested runs, the user and
// verification. Members of `StepServices` are called on the step's own thread, except
// `run_nested`, which the sub-agents of a spawn call concurrently; every production member and
// the production driver (stateless, shared by every run) are safe from any thread.

#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "agent/actions/step_services.h"
#include "agent/model_step/stream_retry.h"
#include "agent/run/run_loop.h"
#include "agent/terminal_reason.h"
#include "core/json_fwd.h"
#include "tools/verification/verify_report.h"

namespace corvane::agent {
struct AgentToolContext;
struct RunState;
}  // namespace corvane::agent

namespace corvane::agent::run {

// The first half of a step: everything up to the model's reply. The abort check, the prompt
// rebuilt from the run's log (with compaction), the recited objective, the model-call trace,
// one governor permit held across every retry, and the grammar-constrained JSON call on the
// routing client. A reply is logged as an `Agent` event and counted; its thought, when it has
// one, goes to the user as Status("thinking", …). Otherwise the outcome that ends the step
// before any action: Finished(user_abort) when the run was asked to stop,
// Failed("orchestrator failed after retries: …") when the model call failed three times (the
// log is then unchanged).
using ModelTurnResult = std::variant<std::string, StepOutcome>;

ModelTurnResult take_model_turn(AgentToolContext& context, std::string_view system_prompt, RunState& state,
                                const model_step::RetrySleep& sleep = model_step::sleep_for_retry);

StepOutcome drive_agent_step(AgentToolContext& context, std::string_view system_prompt, RunState& state,
                             const actions::StepServices& services,
                             const model_step::RetrySleep& sleep = model_step::sleep_for_retry);

// The production verifier: the verification run over the created files with the sandboxed
// command runner; always a report.
std::optional<tools::verification::VerifyReport> verify_created_files(const actions::VerifyRequest& request);

// The services a production step uses: the default tool dispatch, the verification run, the
// device step, and `driver` for the nested runs.
actions::StepServices production_step_services(AgentStepDriver& driver);

// The one production driver of the process: the run entry's `AgentStepDriver` whose turn is
// `drive_agent_step` over `production_step_services`.
AgentStepDriver& agent_step_driver();

}  // namespace corvane::agent::run
