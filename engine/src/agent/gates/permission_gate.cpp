/*
 * Decides whether one agent tool call may run and, where the verdict leaves room, puts the
 * question to the user. `pass_permission_gate` takes the verdict of `check_tool_permission`, then
 * asks the approver about the action or goes through `prompt_directory_trust`, and turns a refusal
 * into an outcome plus a notice. The run's posture is the shared state: a yes for the session or
 * trust given here changes what the next call's verdict sees. `settle_run_posture` brings stored
 * trust into that posture, and grants pushed by `grant_on_approval` carry the run id by which
 * `RunGrantsScope` drops them.
 */
#include "agent/gates/permission_gate.h"

#include <chrono>

#include <fmt/format.h>

#include "agent/action_descriptor.h"
#include "agent/approver.h"
#include "agent/run_events.h"
#include "agent/tool_context.h"
#include "config/trust_store.h"
#include "core/json.h"
#include "core/seams.h"
#include "invocation/grant/worker_gate_state.h"
#include "invocation/policy/floor_observe.h"
#include "mcp/project_server_trust.h"

namespace corvane::agent::gates {

std::string_view permission_mode_word(runtime::PermissionMode mode) { return mode == runtime::PermissionMode::Auto ? "auto" : "ask"; }

// The tool and its arguments are repeated in the suggested command, so tool "x" with arguments "a
// b" gives `/trust allow x a b`.
std::string needs_approval_text(std::string_view tool, runtime::PermissionMode permission_mode, std::string_view arguments) {
  return fmt::format(
      "blocked: '{0}' needs your approval (permission mode '{1}'). Switch to auto (⌃P) or pre-allow with "
      "`/trust allow {0} {2}`.",
      tool, permission_mode_word(permission_mode), arguments);
}

std::string untrusted_text(std::string_view tool) {
  return fmt::format(
      "blocked: '{}' can't run — this directory isn't trusted. Run `/trust add` to allow edits and commands here.",
      tool);
}

std::string read_only_turn_text(std::string_view tool) {
  return fmt::format(
      "blocked: '{}' is a write action and this turn is read-only. Switch to coding or goal mode to make changes.",
      tool);
}

// Without an event sink the notice is dropped; the refusal itself still reaches the caller through
// the return value.
void send_gate_notice(const AgentToolContext& context, std::string_view gate, std::string_view message) {
  if (context.events) context.events->send(RunEvent{RunEvent::Notice{std::string(gate), std::string(message)}});
}

PermissionVerdict check_tool_permission(const AgentToolContext& context, std::string_view tool,
                                        std::string_view arguments) {
  // This comes first, so neither the allowlist nor a trusted folder can let a write through in a
  // read-only turn, and the floor does not observe such a call.
  if (context.read_only_turn && !is_read_class_tool(tool)) return PermissionVerdict::Blocked;
  invocation::policy::floor_observe_tool_call(tool, arguments);
  const runtime::RunPosture& posture = *context.posture;
  PermissionVerdict verdict =
      allowlist_verdict(tool, arguments, posture.mode(), posture.workspace_trusted(), context.workspace);
  // The floor can only tighten: an Allow may become Ask, while Ask and Blocked pass through as the
  // allowlist gave them.
  if (verdict == PermissionVerdict::Allow && invocation::policy::floor_mode_enforcing() &&
      invocation::policy::classify_tool_operation(tool, arguments).destructive) {
    return PermissionVerdict::Ask;
  }
  return verdict;
}

namespace {

// The folder counts as trusted for the rest of the run: its posture says so from now on, so the
// verdict reaches the allowlist and the run's worker calls are admitted as the shell's are.
bool trusted_from_now(AgentToolContext& context) {
  context.posture->trust_workspace();
  return true;
}

}  // namespace

// Goes from the cheapest answer to the costliest: tool class, trust store, the decision already
// made in this turn, then the user. A read-class tool returns true without turning the posture
// trusted. Because the store is looked at before the shared decision, a folder found there passes
// even after an earlier refusal.
bool prompt_directory_trust(AgentToolContext& context, std::string_view tool, std::stop_token stop) {
  if (is_read_class_tool(tool)) return true;
  std::string workspace = context.workspace.string();
  if (config::is_path_trusted(config::load_trust_store(), workspace)) return trusted_from_now(context);
  const runtime::TrustDecision decision = context.posture->await_trust_decision(context.approver != nullptr);
  if (decision == runtime::TrustDecision::Trusted) return trusted_from_now(context);
  // Past this line no decision exists and an approver does, so this call is the one that asks.
  // Both ways out below record the answer with `decide_trust`, which lets other calls sharing the
  // posture use it instead of asking again.
  if (decision == runtime::TrustDecision::Refused || !context.approver) return false;

  ApprovalDecision answer = context.approver->ask(describe_action("trust", workspace), std::nullopt, stop);
  // No answer counts like a no here: whatever does not approve is recorded as Refused.
  if (!approves(answer)) {
    context.posture->decide_trust(runtime::TrustDecision::Refused);
    send_gate_notice(context, "permission",
                     fmt::format("{0} is not trusted — run `/trust add {0}` to let the agent work here.", workspace));
    return false;
  }
  // A failed save is not reported: the run goes on trusted, only later runs ask again. The
  // folder's own MCP servers as they are now are trusted with it.
  (void)mcp::trust_workspace(context.workspace);
  context.posture->decide_trust(runtime::TrustDecision::Trusted);
  send_gate_notice(context, "permission",
                   fmt::format("Trusted {} — the agent can read, write and run here.", workspace));
  return trusted_from_now(context);
}

ActionOutcome needs_approval_refusal(std::string_view tool, runtime::PermissionMode permission_mode, std::string_view arguments) {
  return {needs_approval_text(tool, permission_mode, arguments), ActionStatus::NeedsApproval, std::nullopt};
}

// Meant for answers that do not approve. Only an explicit Deny reads as the user's no; the rest
// become NeedsApproval, which tells the model that nobody decided.
ActionOutcome refusal_for_answer(ApprovalDecision answer, std::string_view tool, runtime::PermissionMode permission_mode,
                                 std::string_view arguments) {
  return answer == ApprovalDecision::Deny ? user_refusal(tool) : needs_approval_refusal(tool, permission_mode, arguments);
}

ActionOutcome untrusted_refusal(std::string_view tool) { return action_denied(untrusted_text(tool)); }

ActionOutcome blocked_refusal(const AgentToolContext& context, std::string_view tool) {
  // Repeats the read-only test of `check_tool_permission` so that the text names the real cause: a
  // read-class tool blocked in a read-only turn was stopped by missing trust, not by the turn.
  if (!context.read_only_turn || is_read_class_tool(tool)) return untrusted_refusal(tool);
  return action_refused(read_only_turn_text(tool));
}

PermissionPass pass_permission_gate(AgentToolContext& context, std::string_view tool, std::string_view arguments,
                                    const std::optional<std::string>& preview, std::stop_token stop) {
  // Read before any question is put, so a refusal names the mode the run was in when the call
  // arrived.
  const runtime::PermissionMode mode = context.posture->mode();
  PermissionPass pass;
  switch (check_tool_permission(context, tool, arguments)) {
    case PermissionVerdict::Allow: return pass;
    case PermissionVerdict::Ask:
      if (context.approver) {
        ApprovalDecision answer = context.approver->ask(describe_action(tool, arguments), preview, stop);
        if (approves(answer)) {
          // Changes the posture for later calls as well, whereas a single approval leaves the mode
          // alone and covers this call only.
          if (answer == ApprovalDecision::ApproveSession) context.posture->approve_session();
          pass.approved_when_asked = true;
          return pass;
        }
        pass.refusal = refusal_for_answer(answer, tool, mode, arguments);
      } else {
        pass.refusal = needs_approval_refusal(tool, mode, arguments);
      }
      break;
    case PermissionVerdict::Blocked:
      // The read-only test stands first so that no trust question is put for a call that trust
      // could not release. Consent returns with `approved_when_asked` still false, since the user
      // was asked about the folder and not about this action.
      if (!context.read_only_turn && prompt_directory_trust(context, tool, stop)) return pass;
      pass.refusal = blocked_refusal(context, tool);
      break;
  }
  // Every path that lets the call run has returned by now, so `refusal` is set and may be
  // dereferenced. A new case that breaks out of the switch must set it too.
  send_gate_notice(context, "permission", pass.refusal->text);
  return pass;
}

std::optional<ActionOutcome> pass_extension_tool_gate(AgentToolContext& context, std::string_view tool,
                                                      std::string_view arguments, bool skip, std::stop_token stop) {
  // In a read-only turn `skip` has no effect, so the full gate still refuses a tool that is not
  // read-class.
  if (skip && !context.read_only_turn) return std::nullopt;
  return pass_permission_gate(context, tool, arguments, std::nullopt, std::move(stop)).refusal;
}

invocation::grant::TrustGrant new_approval_trust_grant(std::string_view capability, std::string_view source) {
  std::string hex;
  // The UUID text has 36 characters, 4 of them dashes, which leaves 32 hex digits.
  for (char c : uuid_v4()) {
    if (c != '-') hex += c;
  }
  invocation::grant::TrustGrant grant;
  grant.id = "tg_" + hex;
  grant.subject = {invocation::grant::SubjectKind::Exact, std::string(capability)};
  grant.zone = invocation::Zone::Sandbox;
  grant.deny = false;
  grant.approval_level = 0;
  grant.operation_class = std::nullopt;
  grant.cleared = 1;
  grant.source = std::string(source);
  const auto since_epoch = wall_now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A negative count cast to unsigned would become a huge creation time, hence the 0.
  grant.created_at_secs = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  return grant;
}

void grant_on_approval(const AgentToolContext& context, const std::optional<std::string>& capability) {
  if (!capability) return;
  invocation::grant::TrustGrant grant = new_approval_trust_grant(*capability);
  // Must be set before the push: it ties the grant to this run and is the key for dropping it
  // later.
  grant.run_id = context.posture->run_id();
  invocation::grant::push_trust_grant(std::move(grant));
}

// Only ever raises trust: a posture that is already trusted stays so whatever the store says, and
// an empty workspace is never looked up.
void settle_run_posture(AgentToolContext& context) {
  if (!context.posture->workspace_trusted() && !context.workspace.empty() &&
      config::is_path_trusted(config::load_trust_store(), context.workspace.string())) {
    context.posture->trust_workspace();
  }
}

// Being a destructor, this also runs when the run is left early by a return or an exception.
RunGrantsScope::~RunGrantsScope() { invocation::grant::drop_run_grants(run_id_); }

}  // namespace corvane::agent::gates
