/*
 * Decides whether a step that produced no action to carry out ends the run or sends the model back
 * to work. The reply first passes the nudges for refusing or for building without source files,
 * then the verification of the created files. Sending it back means appending a nudge to the run's
 * log, where the next model turn finds it, and returning Continue. The counters in the run state
 * bound each kind of nudge separately, which is what makes the run end eventually.
 */
#include "agent/run/finish_gate.h"

#include <fmt/format.h>

#include "agent/action_facts.h"
#include "agent/actions/build_fix_escalation.h"
#include "agent/actions/step_services.h"
#include "agent/event_log.h"
#include "agent/gates/verify_gate.h"
#include "agent/model_step/model_view.h"
#include "agent/model_step/refusal_detector.h"
#include "agent/run_state.h"
#include "agent/tool_context.h"
#include "core/seams.h"
#include "runtime/spawn.h"
#include "tools/verification/python_smoke.h"

namespace corvane::agent::run {
namespace {

constexpr std::string_view kRefusalNote =
    "STOP describing and START building. You did NOT create any files yet, and you have the workers to do it: "
    "file.create (write a whole file), file.edit.<type>, file.read.raw, file.list, search.content, search.glob. Emit "
    "EXACTLY ONE worker invocation NOW — begin with `file.create` for the FIRST file of the project (full contents). "
    "Do NOT paste code in prose, do NOT outline the structure, do NOT tell the user to build it, and do NOT reply "
    "`final` until the files actually exist on disk.";

const StepOutcome kFinished = StepOutcome::terminal({TerminalReason::NormalCompletion{}});

void gate_status(const AgentToolContext& context, std::string label, std::string text) {
  context.events->send({RunEvent::Status{std::move(label), std::move(text)}});
}

void progress_nudge(RunState& state, std::string text) {
  append_log_event(state.log, {LogEvent::Nudge{NudgeKind::Progress, std::move(text)}});
}

// The flag changes only the status line shown to the user; the model gets the same note either
// way. The counter is raised here, so callers must check the limit first.
StepOutcome refusal_nudge(const AgentToolContext& context, RunState& state, bool refused) {
  ++state.refusal_nudges;
  gate_status(context, "refusal",
         refused ? "model refused without using tools — nudging it to act"
                 : "model described the work instead of doing it — nudging it to build");
  progress_nudge(state, std::string(kRefusalNote));
  return StepOutcome::go_on();
}

std::string unfinished_note(const RunState& state) {
  const std::string done = state.written_paths.empty()
                               ? std::string("no files exist yet")
                               : fmt::format("you only created: {} (folders/config, not source)",
                                             fmt::join(state.written_paths, ", "));
  return fmt::format(
      "You have NOT finished — {}. The actual program does NOT exist yet. Do NOT reply final and do NOT describe code "
      "you have not written. INVOKE file.create NOW with the FULL contents of the entrypoint/main module, then each "
      "remaining module, route, model, and test — one file per reply, in the SAME project directory. Keep going "
      "until every source file the goal needs is actually on disk.",
      done);
}

// Ends the run or asks for one more fix. Every early exit finishes normally: verification that
// does not apply, a verifier without a report, a pass, or used-up attempts.
StepOutcome verify_gate(AgentToolContext& context, RunState& state, const actions::StepServices& services) {
  if (!verification_applies(context, state)) return kFinished;
  context.events->send({RunEvent::Phase{"verifying", "Verifying the build"}});

  actions::VerifyRequest request{context.workspace.string(), state.written_paths,
                                 model_step::last_user_message(state.log), env_switch_on("CORVANE_VERIFY_DOCKER")};
  // The verifier blocks on child processes; it runs on a task of its own while the step waits.
  std::optional<tools::verification::VerifyReport> report;
  // The task writes to the local report and reads the local request by reference; joining at once
  // keeps both alive and makes the result visible before it is read.
  runtime::spawn("agent-verify", runtime::current_task_context(),
                 [&](std::stop_token) { report = services.verify(request); })
      .join();
  if (!report) return kFinished;

  // Kept in the run state even when it failed, replacing the report of an earlier attempt, so the
  // latest verdict outlives this step.
  state.verify_report = std::make_shared<const tools::verification::VerifyReport>(std::move(*report));
  const auto& kept = *state.verify_report;
  const bool passed = gates::verification_passed(kept);
  const std::string summary = gates::verification_summary(kept);
  if (passed) {
    gate_status(context, "verify", summary.empty() ? std::string("verification passed") : summary);
  } else {
    gate_status(context, "verify", fmt::format("verification found problems — fixing before finishing. {}", summary));
  }
  // The counter is raised only after this test. Four failed verifications each send the model
  // back; the fifth finds the counter at 4 and finishes with the failing report still in the
  // state.
  if (passed || state.verify_fix_attempts >= kVerifyFixLimit) {
    state.last_failed_path.reset();
    return kFinished;
  }

  ++state.verify_fix_attempts;
  const auto failed = gates::failed_syntax_checks(kept);
  std::string feedback;
  if (!failed.empty()) {
    // Only the first failing file is remembered, while the feedback is built from the whole
    // report.
    state.last_failed_path = failed.front()->path;
    feedback = gates::verify_feedback(context.workspace.string(), kept);
  } else {
    // No syntax check failed, so the problem lies elsewhere in the report and the Python entry
    // file is taken as the one to fix. There may be none, and then the plain feedback is used.
    auto entry = tools::verification::pick_python_entry_file(state.written_paths);
    state.last_failed_path = entry;
    // The counter was already raised above, so 2 means the second failed verification, not the
    // third.
    feedback = entry && state.verify_fix_attempts >= 2 ? actions::escalate_build_fix(context, state, *entry)
                                                       : gates::verify_feedback(context.workspace.string(), kept);
  }
  progress_nudge(state, std::move(feedback));
  return StepOutcome::go_on();
}

}  // namespace

// Without a source file there is nothing to verify, so a run that wrote only folders or
// configuration skips the verifier.
bool verification_applies(const AgentToolContext& context, const RunState& state) {
  return context.verify_on_finish && context.build_mode &&
         !env_opt_in("CORVANE_NO_VERIFY") &&
         has_source_file(state.written_paths);
}

StepOutcome finish_step(AgentToolContext& context, RunState& state, const actions::StepServices& services,
                        std::string_view reply) {
  const bool refused = model_step::refusal_set_matches(reply);
  if (context.build_mode) {
    if (state.actions_completed > 0) {
      // Six nudges are given at most. The seventh such reply goes on to the gate, where the
      // missing source file makes verification inapplicable and the run ends.
      if (has_source_file(state.written_paths) || state.unfinished_nudges >= kUnfinishedNudgeLimit) {
        return verify_gate(context, state, services);
      }
      ++state.unfinished_nudges;
      gate_status(context, "progress", "no actual source file written yet — nudging the agent to write it");
      progress_nudge(state, unfinished_note(state));
      return StepOutcome::go_on();
    }
    // In build mode any reply before the first completed action is nudged, refusal or not, because
    // describing the work is no better than declining it. After two nudges the run may end.
    if (state.refusal_nudges < kRefusalNudgeLimit) return refusal_nudge(context, state, refused);
    return verify_gate(context, state, services);
  }
  // Outside build mode a plain answer without actions is legitimate, so only a recognised refusal
  // is nudged.
  if (state.actions_completed == 0 && state.refusal_nudges < kRefusalNudgeLimit && refused) {
    return refusal_nudge(context, state, true);
  }
  // Outside build mode verification never applies, so this finishes directly.
  return verify_gate(context, state, services);
}

}  // namespace corvane::agent::run
