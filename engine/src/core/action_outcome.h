#pragma once
// The outcome of one agent action, as the road that carried it out says it: the text the
// model reads, a status the agent decides on, where one is known a short cause (a command's
// exit code, the daemon that could not run it), and whether the text is outside data. The
// text alone cannot carry the verdict, since a file or a search may return any words; code
// that must tell success from failure reads `status`, never the text. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Ok: the action did what was asked. Failed: it ran and did not (a missing file, a command
// that exited other than 0). Denied: the execution floor, a policy or the user refused it.
// NeedsApproval: it waits for an approval that no one gave (no answer, no one to ask).
// Refused: the road itself would not take it (no worker serves it, a guard of the agent).
enum class ActionStatus : std::uint8_t { Ok, Failed, Denied, NeedsApproval, Refused };

// "ok", "failed", "denied", "needs_approval", "refused": the status's name on the wire.
std::string_view action_status_name(ActionStatus status);
// The status a name stands for; none for any other text (a status of a later build).
std::optional<ActionStatus> parse_action_status(std::string_view name);

struct ActionOutcome {
  std::string text;
  ActionStatus status = ActionStatus::Failed;
  std::optional<std::string> cause;
  // Set by the extension routes (MCP servers, cells, connectors): the text is outside data,
  // fenced wherever it enters a prompt.
  bool untrusted = false;

  bool succeeded() const { return status == ActionStatus::Ok; }

  bool operator==(const ActionOutcome&) const = default;
};

inline ActionOutcome action_ok(std::string text) { return {std::move(text), ActionStatus::Ok, std::nullopt}; }
inline ActionOutcome action_failed(std::string text) { return {std::move(text), ActionStatus::Failed, std::nullopt}; }
inline ActionOutcome action_denied(std::string text) { return {std::move(text), ActionStatus::Denied, std::nullopt}; }
inline ActionOutcome action_refused(std::string text) { return {std::move(text), ActionStatus::Refused, std::nullopt}; }

// The one wording of a user's "no" to an approval, for every tool road (built-in tools, MCP,
// cells, workers): "denied by user: '{tool}' was not run.", with the status Denied.
ActionOutcome user_refusal(std::string_view tool);

// Whether a refused action was refused by the execution floor, so that the agent's loop guard
// counts it toward a denial spiral and the run stops nudging a build along. The status says
// that an action was refused (Denied) or waits for an approval no one gave (NeedsApproval);
// the floor's own refusals are those whose text begins "denied:" or holds "not authorized via
// gateway", "needs-approval:" or "secret-denied:" (a worker's grant, an expired or unanswered
// worker approval, the daemon's trust gate, a path outside the workspace). A user's "no", the
// agent's untrusted-folder question answered no and an MCP policy block are refusals of another
// kind: the user can change their mind, and the action fails as any other. An action that ran
// (Ok or Failed) is never a denial, whatever words its output holds.
bool is_floor_denial(ActionStatus status, std::string_view text);

}  // namespace corvane
