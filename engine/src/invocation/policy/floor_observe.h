#pragma once
// The safety floor: whether an agent tool call is destructive, and the `CORVANE_FLOOR_MODE`
// switch that decides what the answer is used for. "off" silences the observer and lifts
// the floor; "observe" only logs; every other value (or none) logs and has the agent loop ask
// a human before a destructive call that its other checks would admit. Values compare
// exactly. The mode is read from the environment on every call; nothing is cached, and every
// function is safe from any thread.

#include <string>
#include <string_view>

namespace corvane::invocation::policy {

inline constexpr std::string_view kFloorModeVariable = "CORVANE_FLOOR_MODE";
inline constexpr std::string_view kFloorObserveTarget = "corvane_engine::cli::invocation::floor_observe";

struct ToolOperation {
  std::string tool;
  bool destructive = false;

  bool operator==(const ToolOperation&) const = default;
};

// False only when the variable is exactly "observe" or "off"; a set value other than those and
// "enforce" is said once and enforces.
bool floor_mode_enforcing();

// Logs a destructive call at debug level unless the mode is "off"; never blocks the call.
void floor_observe_tool_call(std::string_view tool_name, std::string_view arguments);

// Classifies by the tool name; the argument text is read only for the tool "shell".
ToolOperation classify_tool_operation(std::string_view tool_name, std::string_view arguments);

// Whether a shell command line names a destructive command word (as a whole token) or holds
// one of the dangerous fragments (redirection into /dev or /etc, pipes into a shell, forced
// git operations, a fork bomb).
bool classify_shell_command(std::string_view command);

}  // namespace corvane::invocation::policy
