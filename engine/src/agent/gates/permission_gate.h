#pragma once
// The one permission gate every agent tool passes before it runs, built-in and extension tools
// (MCP, cells, connectors) alike: the verdict (allow, ask, or blocked because the turn is
// read-only or the workspace untrusted), the question to the turn's user that an ask or a
// blocked call leads to (the action itself, or the directory's trust), and the grant a "yes"
// leaves for the run's worker calls.
//
// The run's permission state is its posture (runtime/run_posture.h, `AgentToolContext::posture`):
// the gate reads its mode and trusted flag, a "yes for the session" turns it to auto, and trust
// given turns it trusted; the worker grant decisions read the same object. The functions read
// and write only the run's context and process-wide state that guards itself; a question blocks
// only the run that asks.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "agent/approver.h"
#include "agent/gates/allowlist.h"
#include "core/action_outcome.h"
#include "core/json_fwd.h"
#include "invocation/grant/trust_grant.h"

namespace corvane::agent {
struct AgentToolContext;
}  // namespace corvane::agent

namespace corvane::agent::gates {

// "ask" or "auto".
std::string_view permission_mode_word(runtime::PermissionMode mode);

// Blocked for a tool that is not read-class in a read-only turn. Otherwise the safety floor
// observes the call, the allowlist decides on the run's mode and trusted flag, and an allowed
// call the enforcing floor rates destructive asks.
PermissionVerdict check_tool_permission(const AgentToolContext& context, std::string_view tool,
                                        std::string_view arguments);

// What the permission gate made of one action: a refusal (also sent to the run's events as a
// "permission" notice), or none when it may run; `approved_when_asked` when it runs because the
// user said yes to the question (once or for the rest of the run, which turns the run to auto).
// A Blocked verdict outside a read-only turn asks for the directory's trust instead.
struct PermissionPass {
  std::optional<ActionOutcome> refusal;
  bool approved_when_asked = false;
};
PermissionPass pass_permission_gate(AgentToolContext& context, std::string_view tool, std::string_view arguments,
                                    const std::optional<std::string>& preview, std::stop_token stop = {});

// The gate of an extension tool: none when it may run, else the refusal (also sent to the
// run's events as a "permission" notice). `skip` (a cell that is not a write cell) passes at
// once unless the turn is read-only.
std::optional<ActionOutcome> pass_extension_tool_gate(AgentToolContext& context, std::string_view tool,
                                                      std::string_view arguments, bool skip, std::stop_token stop = {});

// Whether the workspace is trusted for `tool`, asking the user at most once per turn (the
// posture's shared trust decision): a read-class tool and a workspace already in the trust
// store need no question; without an approver, or after a refusal in this turn, it is not
// trusted. Consent adds the workspace to "trust.json" and turns the posture trusted.
bool prompt_directory_trust(AgentToolContext& context, std::string_view tool, std::stop_token stop = {});

// The run's posture at its start: trusted when the caller said so or the trust store holds the
// workspace (so in a trusted folder the allowlist decides between allow and ask, and the
// folder's worker calls run as its shell commands do).
void settle_run_posture(AgentToolContext& context);

// Drops the grants the user's yes left in one run when the run ends.
class RunGrantsScope {
 public:
  explicit RunGrantsScope(std::uint64_t run_id) : run_id_(run_id) {}
  ~RunGrantsScope();
  RunGrantsScope(const RunGrantsScope&) = delete;
  RunGrantsScope& operator=(const RunGrantsScope&) = delete;

 private:
  const std::uint64_t run_id_;
};

// The refusal texts the gates and the dispatcher share (a user's "no" is `user_refusal`, the
// one wording of every tool road, in core/action_outcome.h).
std::string needs_approval_text(std::string_view tool, runtime::PermissionMode permission_mode, std::string_view arguments);
std::string untrusted_text(std::string_view tool);
std::string read_only_turn_text(std::string_view tool);
// The same refusals with their status: an approval no one can give NeedsApproval; an untrusted
// directory Denied; a Blocked verdict by the turn (`blocked_refusal`: a write in a read-only turn
// Refused, else the untrusted refusal).
ActionOutcome needs_approval_refusal(std::string_view tool, runtime::PermissionMode permission_mode, std::string_view arguments);
ActionOutcome untrusted_refusal(std::string_view tool);
ActionOutcome blocked_refusal(const AgentToolContext& context, std::string_view tool);
// Why an asked action did not run: the user's no (`user_refusal`, Denied), or no answer
// (`needs_approval_refusal`).
ActionOutcome refusal_for_answer(ApprovalDecision answer, std::string_view tool, runtime::PermissionMode permission_mode,
                                 std::string_view arguments);

// Sends the gate notice {gate, message} to the run's events.
void send_gate_notice(const AgentToolContext& context, std::string_view gate, std::string_view message);

// Turning a user's approval of an action into a standing trust grant, so the gateway's grant
// check lets later calls of the same worker capability through without asking again.
// An approval grant for the capability: id "tg_" and the 32 lower-case hex digits of a fresh
// version-4 UUID, subject exactly the capability, no parameter constraints, zone sandbox, not a
// deny grant, approval level 0, any operation class, cleared 1, the source, and the creation
// time in whole seconds since the Unix epoch (0 if the clock reads earlier).
invocation::grant::TrustGrant new_approval_trust_grant(std::string_view capability, std::string_view source = "approval");

// After the user approved an action (once or for the rest of the run): when a worker
// capability serves the action (the action's resolved `capability`), pushes an approval
// grant for it onto the process-wide grant list, bound to the run (its workspace and thread)
// and dropped when the run ends; otherwise nothing (the action still runs). A yes in one run
// therefore approves nothing in another thread, folder or later turn.
void grant_on_approval(const AgentToolContext& context, const std::optional<std::string>& capability);

}  // namespace corvane::agent::gates
