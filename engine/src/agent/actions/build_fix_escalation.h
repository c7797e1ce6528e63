#pragma once
// Build-fix escalation: what the driver does when the model keeps failing the same way. A file
// that still fails verification although the model re-submitted it gets the exact error,
// web research on it, and a corrected file from a stronger model role; a call the loop guard
// found stuck gets one web search for a fix per run. Each ends in at most one feedback text
// for the model; neither writes a file or ends the run.
//
// Blocking, on the run's own step. Each model call holds one governor permit from before the
// call until its reply is read; the escalation never holds two.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvane::agent {
struct AgentToolContext;
struct RunState;
}  // namespace corvane::agent

namespace corvane::agent::actions {

// The system prompt of the stronger-model call.
inline constexpr std::string_view kStrongerFixSystem =
    "You are a senior engineer fixing a build/syntax error in ONE file. You are given the exact compiler/verifier "
    "error, any research notes, and the file's current contents. Return ONLY the complete corrected file contents — "
    "no markdown fences, no commentary, no explanation. Fix the specific error; keep everything else that was already "
    "correct.";

// The error of `path` in the run's latest report (its first eight lines), research on it
// when research is available, then roles "coding" and "planner" in turn for a corrected file
// that is neither empty nor the current content. The text hands the model that file to
// re-create verbatim, or insists on a different rewrite. Never empty; never fails.
std::string escalate_build_fix(AgentToolContext& context, const RunState& state, std::string_view path,
                               std::stop_token stop = {});

// Once per run, with research available: searches "how to fix: {first two lines of the
// error}" and returns the findings as a "[stuck — searched the web]" message; none without
// useful findings (a report that names no source counts as none). The run's flag is set before the
// search and stays set.
std::optional<std::string> research_stuck_call(AgentToolContext& context, RunState& state, std::string_view label,
                                               std::stop_token stop = {});

}  // namespace corvane::agent::actions
