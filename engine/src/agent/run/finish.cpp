/*
 * Turns the finished run into its final answer text and then records the result. The steps share
 * one answer string that grows in a fixed order: written by the responder or a direct report,
 * reviewed and cleaned, then extended with warnings and last with the journal notice. Each record
 * is taken at a chosen point of that growth, so moving a step changes what the run report, the
 * episode or the user gets to see. A single degraded flag carries the news that no model wrote the
 * answer to the review, the stop warning and the verified verdict.
 */
#include "agent/run/finish.h"

#include <chrono>

#include <fmt/format.h>

#include "agent/gates/hooks.h"
#include "agent/gates/verify_gate.h"
#include "agent/learning/episodes.h"
#include "agent/learning/learning.h"
#include "agent/learning/trust_ledger.h"
#include "agent/loop_strategy.h"
#include "agent/model_step/answer_cleanup.h"
#include "agent/model_step/responder.h"
#include "agent/records/run_report.h"
#include "agent/review/review_loop.h"
#include "agent/tool_context.h"
#include "invocation/gateway/direct.h"
#include "invocation/journal/invocation_journal.h"
#include "runtime/turn_settling.h"
#include "telemetry/telemetry.h"
#include "tools/verification/verify_report.h"

namespace corvane::agent::run {
namespace {

using tools::verification::VerifyReport;

void send(const AgentToolContext& context, RunEvent::Kind event) { context.events->send(RunEvent{std::move(event)}); }

// A report without a smoke run can fail only on its syntax checks; a missing run is not a failure.
bool report_failing(const VerifyReport& report) {
  return !gates::failed_syntax_checks(report).empty() || (report.run && !report.run->passed);
}

std::optional<records::ReportVerification> report_verification(const VerifyReport* report) {
  if (!report) return std::nullopt;
  return records::ReportVerification{report_failing(*report), gates::verification_summary(*report)};
}

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Cuts at the first line feed and drops a carriage return before it, so "Done.\r\nMore" gives
// "Done.". Text without a line feed comes back whole, because substr clamps the npos length.
std::string first_line_of(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

std::optional<std::string> failing_code_note(const VerifyReport* report) {
  if (!report || !report_failing(*report)) return std::nullopt;
  return gates::first_verify_failure(*report);
}

// The stop note counts only when there is no report: a run that stopped early but whose report
// passes is still verified, while the same run without a report is not. An inconclusive smoke run
// is turned down before the checks are looked at, so clean syntax alone cannot make up for it.
bool run_verified(const VerifyReport* report, bool failure_or_degraded, const std::optional<std::string>& stop_note) {
  if (failure_or_degraded) return false;
  if (!report) return !stop_note.has_value();
  if (report->run && report->run->inconclusive) return false;
  return !report_failing(*report);
}

std::string finish_run(FinishInputs inputs, AgentToolContext& context) {
  return finish_run(std::move(inputs), context, invocation::gateway::direct_routes());
}

std::string finish_run(FinishInputs inputs, AgentToolContext& context,
                       const invocation::gateway::DirectRoutes& routes) {
  // Borrowed from inputs, which keeps the report alive until this function returns. Null means
  // that no verification report was kept, and the helpers above accept that.
  const VerifyReport* report = inputs.verify_report.get();
  const std::uint32_t failed_actions = inputs.stats.tool_failures;
  const std::optional<records::ReportVerification> verification = report_verification(report);

  // 1. The answer starts.
  send(context, RunEvent::StreamEnd{false});
  send(context, RunEvent::Status{"responding", "Writing the answer"});

  // 2. The brief.
  if (inputs.tool_calls > 0) {
    std::string listing;
    // The workspace is walked only when no written file is known; otherwise the listing stays
    // empty and the brief relies on the written paths.
    if (inputs.files_written.empty()) {
      std::vector<std::string> lines;
      records::list_workdir_tree(context.workspace, "", 0, lines);
      listing = fmt::format("{}", fmt::join(lines, "\n"));
    }
    std::string brief = records::build_responder_brief(inputs.files_written, failed_actions, listing, verification,
                                              context.require_source_files);
    // The responder sees only the messages, so the early stop has to be spelled out in the brief
    // or the model could present the work as complete.
    if (inputs.stop_note) {
      brief += fmt::format(
          "\n\nIMPORTANT: this turn STOPPED EARLY — {}. Say plainly that it did not finish and do NOT claim "
          "completion or give run instructions.",
          *inputs.stop_note);
    }
    threads::ChatMessage message;
    message.role = "user";
    message.content = std::move(brief);
    // Appended last to this function's own copy of the conversation. The revise loop below is
    // given the same messages, so it works with the brief as well.
    inputs.messages.push_back(std::move(message));
  } else if (!inputs.tool_results.empty()) {
    threads::ChatMessage message;
    message.role = "user";
    message.content =
        fmt::format("Use these tool results to answer:\n{}", fmt::join(inputs.tool_results, "\n\n"));
    inputs.messages.push_back(std::move(message));
  }

  // 3. The answer: the responder's, or a direct report when there is none.
  std::string answer;
  // Set on both paths that use a direct report. It skips review and cleanup, holds back the stop
  // warning and keeps the run from counting as verified.
  bool degraded = false;
  const std::optional<std::string> system = inputs.system_prompt;
  // With a failure text the responder is not called at all; the report is written from the
  // recorded facts and that text.
  if (inputs.failure_text) {
    send(context, RunEvent::Notice{"responder_degraded", "the agent could not continue — reporting what was completed"});
    answer = records::direct_report(inputs.files_written, failed_actions, verification, context.require_source_files,
                           *inputs.failure_text);
    degraded = true;
  } else if (auto reply = model_step::run_responder(system, inputs.messages, inputs.stop, context, routes)) {
    answer = std::move(*reply);
  } else {
    send(context,
         RunEvent::Notice{"responder_degraded", "the summariser was unavailable — reporting the result directly"});
    answer = records::direct_report(inputs.files_written, failed_actions, verification, context.require_source_files,
                           reply.error().display());
    degraded = true;
  }

  // 4 and 5. Review and cleanup, for a model-written answer only.
  if (!degraded) {
    // A reviewer is used under either strategy: Reflection may rewrite the answer in a loop,
    // anything else gets a single review. Without a reviewer, Reflection only produces a notice
    // and the answer goes on unchanged.
    LoopStrategy strategy = select_loop_strategy(context);
    if (!context.reviewer) {
      if (strategy == LoopStrategy::Reflection) {
        send(context, RunEvent::Notice{"strategy",
                                       "reflection selected but no reviewer is configured — answering without the "
                                       "revise loop"});
      }
    } else if (strategy == LoopStrategy::Reflection) {
      answer = review::reflect_and_revise(std::move(answer), inputs.task, *context.reviewer, inputs.messages, system,
                                  inputs.stop, context, routes);
    } else {
      answer = review::review_once(std::move(answer), inputs.task, *context.reviewer, context);
    }
    // Runs after the review, so text that a revision brought in is cleaned too.
    answer = model_step::strip_answer_markup(answer);
  }

  // 6. Learning changes nothing of the answer beyond its notices.
  learning::learn_from_run(inputs.task, std::move(inputs.episode_actions), inputs.files_written.size(), failed_actions,
                           inputs.skill_use, context);

  // 7. Telemetry.
  telemetry::export_turn_span(
      telemetry::TurnMeter{inputs.stats.start, inputs.stats.model_calls, inputs.stats.tool_calls,
                           inputs.stats.tool_failures},
      context.model);
  RunEvent::Metrics metrics;
  // Measured here rather than at the start of the function, so the duration includes the
  // responder, the review and the learning step.
  metrics.duration_ms = whole_ms_since(inputs.stats.start);
  metrics.model_calls = inputs.stats.model_calls;
  metrics.tool_calls = inputs.stats.tool_calls;
  metrics.tool_failures = inputs.stats.tool_failures;
  send(context, metrics);

  // 8. The run report records the answer before any warning.
  if (inputs.tool_calls > 0) {
    // Takes a copy of the answer at this point. Saving is best effort: its result is dropped and
    // the run goes on.
    records::RunReport run_report{records::run_report_timestamp(),
                                  context.read_only_turn ? "read-only" : "agent",
                                  inputs.task,
                                  inputs.action_labels,
                                  answer,
                                  std::nullopt};
    (void)records::save_run_report(context.workspace, records::render_run_report(run_report));
  }

  // 9 and 10. Warnings go after the cleanup, so no model output can remove them.
  if (auto failure = failing_code_note(report)) {
    answer = fmt::format("{}\n\n⚠ The code does not run yet — {}", answer, *failure);
  }
  // Both warnings can apply. An answer "A" then reads "A", the code warning and the stop warning,
  // each after a blank line. A degraded answer omits the stop note here, though the episode below
  // still uses it as its summary.
  if (inputs.stop_note && !degraded) {
    answer = fmt::format("{}\n\n⚠ The turn stopped early — {}.", answer, *inputs.stop_note);
  }

  // 11 to 13. Episode and trust ledger, top-level runs only.
  if (context.depth == 0) {
    bool verified = run_verified(report, inputs.failure_text.has_value() || degraded, inputs.stop_note);
    // A stop note takes the place of the answer's first line, so the episode tells why the run
    // ended rather than how the reply began.
    std::string summary = inputs.stop_note ? *inputs.stop_note : first_line_of(answer);
    // Each file flushes on its own, beside the turn's other records, when a served turn waits for
    // them; otherwise both are written here.
    runtime::settle_with_turn("episode", [ts_ms = unix_ms_now(), task = inputs.task, verified, summary] {
      learning::append_episode(ts_ms, task, verified, summary);
    });
    // An unverified run still leaves an episode, marked as such, but adds nothing to the trust
    // ledger. The closures own copies of what they write, so they do not depend on this call's
    // locals when they run later.
    if (verified) {
      runtime::settle_with_turn("trust-ledger", [workspace = context.workspace.string()] {
        learning::record_trust_event(workspace, "turn");
      });
    }
  }

  // 14. The answer is complete.
  send(context, RunEvent::StreamEnd{true});

  // 15. The journal's flag notice is the last paragraph, nested runs included.
  if (auto notice = invocation::journal::journal_flag_notice(context.workspace.string())) {
    // Added after the run report and the episode were built, so neither contains it; the Answer
    // event and the returned text do.
    answer = fmt::format("{}\n\n{}", answer, *notice);
  }

  // 16. The Stop hook can neither block nor change the answer.
  if (context.depth == 0 && gates::has_hooks_for(context.hooks.get(), gates::HookEvent::Stop)) {
    (void)gates::run_hooks(*context.hooks, gates::HookEvent::Stop, std::nullopt, gates::stop_hook_payload(),
                           context.workspace);
  }

  send(context, RunEvent::Answer{answer});
  return answer;
}

}  // namespace corvane::agent::run
