#pragma once
// One run of a file tool or the shell: the text the model reads and the run's status, which
// each tool sets itself. The text alone cannot say whether the run did what was asked, since a
// file's contents may hold any words; callers that must tell success from failure (the model
// daemon, the file-tool workers, the agent) read the status, never the text.

#include "core/action_outcome.h"

namespace corvane::tools::daemon_side {

using DaemonToolOutcome = ActionOutcome;

inline DaemonToolOutcome tool_success(std::string text) { return action_ok(std::move(text)); }
inline DaemonToolOutcome tool_failure(std::string text) { return action_failed(std::move(text)); }
// A path the tools do not touch (outside the working directory, inside its .git folder).
inline DaemonToolOutcome tool_denied(std::string text) { return action_denied(std::move(text)); }

}  // namespace corvane::tools::daemon_side
