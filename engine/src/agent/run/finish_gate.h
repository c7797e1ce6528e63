#pragma once
// The end of a step without an action the driver can carry out (a final answer, free text, an
// unreadable reply, or an action whose admission failed). Small models often describe the
// work, refuse, or stop after creating only folders: a limited number of nudges sends them
// back to work. In build mode the created files are then verified; a build that does not parse
// or run sends the model back to fix it, at most four times, with a stronger model brought in
// for the Python entry file from the second fix on. Only then does the run end normally.
//
// Runs on the run's own step; the verifier runs on a blocking thread while the step waits.

#include <cstdint>
#include <string_view>

#include "agent/terminal_reason.h"

namespace corvane::agent {
struct AgentToolContext;
struct RunState;
}  // namespace corvane::agent

namespace corvane::agent::actions {
struct StepServices;
}  // namespace corvane::agent::actions

namespace corvane::agent::run {

inline constexpr std::uint32_t kRefusalNudgeLimit = 2;
inline constexpr std::uint32_t kUnfinishedNudgeLimit = 6;
inline constexpr std::uint32_t kVerifyFixLimit = 4;

// Whether the verify gate runs: the context asks to verify on finish in build mode,
// `CORVANE_NO_VERIFY` is not exactly "1", and the created files include a source file.
bool verification_applies(const AgentToolContext& context, const RunState& state);

// Continue after a nudge or a failed verification's feedback; Finished(normal_completion)
// otherwise.
StepOutcome finish_step(AgentToolContext& context, RunState& state, const actions::StepServices& services,
                        std::string_view reply);

}  // namespace corvane::agent::run
