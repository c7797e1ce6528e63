/*
 * Carries one tool call from the model's proposal to the run's records. run_tool_action asks the
 * loop guard first, then the write guard, and only then hands the call to the executor; what comes
 * back is checked, counted, shown to the user through events and logged for the model. Research
 * and device calls take the shorter named_invocation path, which consults neither guard. The parts
 * meet in RunState: the fingerprints, failure marks and written paths stored by one call decide
 * how a later one is treated, so those updates have to follow the final verdict on success.
 */
#include "agent/actions/tool_action.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "agent/action_facts.h"
#include "agent/actions/build_fix_escalation.h"
#include "agent/actions/research_action.h"
#include "agent/actions/step_services.h"
#include "agent/actions/touched_paths.h"
#include "agent/event_log.h"
#include "agent/gates/hooks.h"
#include "agent/gates/verify_gate.h"
#include "agent/loop_guard.h"
#include "agent/model_step/size_guidance.h"
#include "agent/run_state.h"
#include "agent/tool_context.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "invocation/builtin_tools.h"
#include "llm/client.h"
#include "routing/model_caps.h"

namespace corvane::agent::actions {
namespace {

constexpr std::size_t kToolPreviewChars = 2000;
constexpr std::size_t kToolLogChars = 4000;
constexpr std::size_t kLabelTargetChars = 80;
constexpr std::uintmax_t kLargestImageBytes = 6291456;

constexpr std::string_view kLoopGuardNote =
    "[loop guard] You've now issued that exact call several times. Take a DIFFERENT approach — a different tool or "
    "arguments — or conclude; do not repeat it.";

// The result as the log and the next step see it: a long one is cut at its first characters
// and says so, with its whole length, so the model knows it saw only a part.
std::string logged_tool_result(std::string_view text) {
  // A text of exactly 4000 characters is returned whole; one of 4001 loses its last character and
  // gains the line "cut at 4000 of 4001 characters", so the result can be longer than the limit.
  const std::size_t length = count_chars(text);
  if (length <= kToolLogChars) return std::string(text);
  return fmt::format("{}\n… (cut at {} of {} characters)", take_chars(text, kToolLogChars), kToolLogChars, length);
}

void status(const AgentToolContext& context, std::string label, std::string text) {
  context.events->send({RunEvent::Status{std::move(label), std::move(text)}});
}

void nudge(RunState& state, NudgeKind kind, std::string text) {
  append_log_event(state.log, {LogEvent::Nudge{kind, std::move(text)}});
}

std::filesystem::path under_workspace(const AgentToolContext& context, std::string_view path) {
  const std::filesystem::path given{std::string(path)};
  return given.is_absolute() ? given : context.workspace / given;
}

// IdenticalRepeats, RepeatedFailures and RepeatedDenials; none for Proceed and Warn.
std::optional<StepOutcome> stuck_outcome(AgentToolContext& context, RunState& state, const GuardVerdict& verdict,
                                         std::stop_token stop) {
  using Kind = GuardVerdict::Kind;
  const auto stuck = [&](StuckKind kind) {
    return StepOutcome::terminal({TerminalReason::StuckState{kind, verdict.tool, verdict.count}});
  };
  // An empty result lets the caller go on with the call. Warn is among those: run_tool_action adds
  // its note after the tool's result has been logged.
  switch (verdict.kind) {
    case Kind::Proceed:
    case Kind::Warn:
      return std::nullopt;
    // Denials end the run at once, without the research tried for the other two kinds, and the
    // text points the user to trust and permission instead.
    case Kind::RepeatedDenials:
      status(context, "loop_guard",
             fmt::format("loop guard: '{}' kept being DENIED ({}×) — stopping. The execution floor refused this "
                         "action; check trust (/trust add) or the worker's permission, then retry.",
                         verdict.tool, verdict.count));
      return stuck(StuckKind::DenialSpiral);
    case Kind::IdenticalRepeats:
    case Kind::RepeatedFailures:
      break;
  }
  const bool identical = verdict.kind == Kind::IdenticalRepeats;
  // One more chance before giving up: findings are put in the log as a nudge and the step ends
  // with go_on, so the run continues but the repeated call itself is not executed. Without
  // findings the run ends with the matching StuckKind.
  if (auto findings = actions::research_stuck_call(context, state, verdict.tool, stop)) {
    status(context, "research",
           identical ? fmt::format("'{}' was stuck — searched the web for a fix before giving up", verdict.tool)
                     : fmt::format("'{}' kept failing — searched the web for a fix before giving up", verdict.tool));
    nudge(state, NudgeKind::Progress, std::move(*findings));
    return StepOutcome::go_on();
  }
  status(context, "loop_guard",
         identical ? fmt::format("loop guard: '{}' was proposed {}× with identical arguments — stopping to avoid a "
                                 "loop.",
                                 verdict.tool, verdict.count)
                   : fmt::format("loop guard: '{}' failed {}× in a row — stopping.", verdict.tool, verdict.count));
  return stuck(identical ? StuckKind::IdenticalCalls : StuckKind::FailureStreak);
}

// False without a report, and also for a report with no failed syntax check and no run: a missing
// run is not taken as a failure.
bool report_still_fails(const RunState& state) {
  return state.verify_report && (!gates::failed_syntax_checks(*state.verify_report).empty() ||
                                 (state.verify_report->run && !state.verify_report->run->passed));
}

// An unchanged re-submission: escalated when it is the file that still fails verification,
// else skipped as already up to date. The tool does not run either way.
StepOutcome unchanged_write(AgentToolContext& context, RunState& state, std::string_view tool, std::string_view path,
                            std::stop_token stop) {
  // An empty last_failed_path equals no path, so the escalation needs both a recorded failure of
  // this very file and a report that is still bad.
  if (state.last_failed_path == path && report_still_fails(state)) {
    status(context, "verify_stuck",
           fmt::format("'{}' was re-submitted unchanged but still fails verification — escalating (research + "
                       "stronger model).",
                       path));
    nudge(state, NudgeKind::Progress, actions::escalate_build_fix(context, state, path, stop));
    return StepOutcome::go_on();
  }
  status(context, "skip", fmt::format("'{}' already up to date — skipped (identical content).", path));
  // This way out leaves the counters, the loop guard's result record and the fingerprints alone,
  // since nothing was executed. The log entry tells the model to move on; tool_results gets a
  // shorter form.
  append_log_event(state.log,
                   {LogEvent::Tool{std::string(tool),
                                   fmt::format("{} already exists with identical content; nothing to write. It is DONE "
                                               "— move to the NEXT file the goal needs, or verify/run what you've "
                                               "built. Do NOT re-create it.",
                                               path)}});
  state.tool_results.push_back(fmt::format("TOOL {} RESULT:\n{} already up to date; skipped.", tool, path));
  return StepOutcome::go_on();
}

// Status("image", data URL) for a generated image of 1 byte to 6 MiB; any failure skips it.
void show_generated_image(const AgentToolContext& context, std::string_view result) {
  // The image tool's text is expected to be JSON with a string member "path"; for anything else no
  // picture is shown, and the tool call's own outcome is unaffected.
  const auto parsed = json::parse(result);
  if (!parsed) return;
  const json::Value* path = json::member(*parsed, std::string_view("path"));
  if (path == nullptr || !path->is_string()) return;
  const std::string& name = path->get_ref<const std::string&>();
  const auto file = name.starts_with('/') ? std::filesystem::path(name) : context.workspace / name;
  std::error_code error;
  // The error_code overload reports a missing file through `error` instead of throwing. The size
  // is checked before reading, so an oversized file is not loaded; exactly 6291456 bytes still
  // passes.
  const auto size = std::filesystem::file_size(file, error);
  if (error || size == 0 || size > kLargestImageBytes) return;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // A file that could not be opened has the fail bit without the end-of-file bit, so it is dropped
  // here instead of being sent as an empty image.
  if (!in.good() && !in.eof()) return;
  // Taken from the last dot and lowercased: "out/Cat.JPG" gives "jpg" and so image/jpeg. No dot or
  // an unlisted extension falls back to image/png; the bytes are not inspected.
  const auto dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : to_lower_ascii(name.substr(dot + 1));
  const std::string_view type = extension == "jpeg" || extension == "jpg" ? "image/jpeg"
                                : extension == "webp"                     ? "image/webp"
                                : extension == "gif"                      ? "image/gif"
                                                                          : "image/png";
  status(context, "image", base64_data_url(type, bytes.str()));
}

// No value means no limit, which holds for the Remote band. A context without a router counts as
// not remote when the band is worked out from the model.
std::optional<std::uint64_t> line_budget(const AgentToolContext& context) {
  const bool remote = context.router && context.router->routes_to_external_cli(context.model);
  const auto band = routing::classify_model_band(context.model, remote);
  if (band == routing::ModelBand::Remote) return std::nullopt;
  return model_step::model_line_budget(band);
}

void progress_and_size_notes(const AgentToolContext& context, RunState& state, std::string_view tool, bool listed,
                             std::string_view content) {
  if (context.build_mode && listed && !state.denied && !state.written_paths.empty()) {
    // Sorted in a copy for the message; the stored order stays as it was and is what
    // first_top_level_dir gets.
    std::vector<std::string> sorted = state.written_paths;
    std::sort(sorted.begin(), sorted.end());
    const auto dir = first_top_level_dir(state.written_paths);
    nudge(state, NudgeKind::Progress,
          fmt::format("[progress] Files created so far this turn: {}. Keep building the SAME project{}: invoke "
                      "file.create for the NEXT file it still needs (the entrypoint/main module, each remaining "
                      "module, route, model, and the tests). Do NOT re-create a file that already exists, do NOT "
                      "start a new top-level directory, and do NOT reply final until every file the goal needs is on "
                      "disk.",
                      fmt::join(sorted, ", "), dir ? fmt::format(" inside the SAME directory '{}/'", *dir) : ""));
  }
  // Tools outside the create-or-write group get no size note. With a budget of 150, a file of 150
  // lines passes and one of 151 brings the note.
  if (!is_create_or_write_tool(tool)) return;
  const auto budget = line_budget(context);
  const std::size_t lines = split_lines(content).size();
  if (budget && lines > *budget) {
    nudge(state, NudgeKind::Progress,
          fmt::format("[size] That file is {} lines — over the {}-line budget for this model. For the NEXT file write a "
                      "SMALLER first slice with file.create then EXTEND it with file.edit, or split the module into "
                      "several smaller files. Do not emit large files in one action.",
                      lines, *budget));
  }
}

}  // namespace

bool is_create_or_write_tool(std::string_view tool) { return invocation::builtin_tool_traits(tool).writes; }

bool must_exist_after(std::string_view tool) { return invocation::builtin_tool_traits(tool).must_exist_after; }

StepOutcome run_tool_action(AgentToolContext& context, RunState& state, const StepServices& services,
                            std::string_view tool, const json::Value& params, std::stop_token stop) {
  // Observed before anything else, so a call later skipped as unchanged counts as a repeat too.
  // The verdict is kept because a Warn is acted on only at the end.
  const GuardVerdict verdict = state.loop_guard.observe(call_signature(tool, params));
  if (auto ended = stuck_outcome(context, state, verdict, stop)) return std::move(*ended);

  const std::string target = action_target_text(tool, params);
  const json::Value* content_member = json::member(params, std::string_view("content"));
  const std::string content =
      content_member && content_member->is_string() ? content_member->get<std::string>() : std::string();

  const bool writes = is_create_or_write_tool(tool);
  // Decided before the Running event, so a skipped write shows the user a status and no tool call.
  if (writes && fingerprint_unchanged(state.write_guard, target, content)) {
    return unchanged_write(context, state, tool, target, stop);
  }

  const std::string shown = classify_write_action(context.workspace, state.written_paths, tool, target);
  const std::string id = uuid_v4();
  const std::string input = json::to_compact(params);
  context.events->send({RunEvent::ToolCall{id, shown, input, ToolCallState::Running, std::nullopt}});

  // In production `execute_action` is `execute_run_action` (`agent/actions/tool_dispatch.cpp`):
  // the action's gates, then the action router.
  ActionOutcome outcome = services.execute_action(context, state, tool, params, stop);
  // From here on `ok`, not the reported status, decides between the success and failure records:
  // the check below can turn a reported success into a failure.
  bool ok = outcome.succeeded();
  if (ok && must_exist_after(tool)) {
    // A missing, non-string or blank path skips the check. A lookup that errors makes exists()
    // false, so it is treated like a missing file. The added text tells the model why the call
    // failed.
    const json::Value* path = json::member(params, std::string_view("path"));
    if (path && path->is_string() && !trim_unicode(path->get_ref<const std::string&>()).empty()) {
      const std::string& name = path->get_ref<const std::string&>();
      std::error_code error;
      if (!std::filesystem::exists(under_workspace(context, name), error)) {
        ok = false;
        outcome.text = fmt::format(
            "{}\n[verify] the tool reported success but '{}' does NOT exist under {} — treat this call as FAILED",
            outcome.text, name, context.workspace.string());
      }
    }
  }

  // Has to come after the disk check, so that a write that left no file is recorded as a failure.
  state.loop_guard.record_result(tool, ok);
  ++state.stats.tool_calls;
  if (!ok) {
    ++state.stats.tool_failures;
    // The statuses count in the frames and the statistics; only the floor's refusals count
    // toward a denial spiral: a user's "no" is a failure like any other.
    if (is_floor_denial(outcome.status, outcome.text)) {
      state.loop_guard.record_denial(tool);
      // Not reset in this function; while it is set, the progress notes stay silent.
      state.denied = true;
    }
  }
  // The hooks get the full text and the corrected `ok`; their own result is dropped, so at this
  // point they cannot change the outcome.
  if (gates::has_hooks_for(context.hooks.get(), gates::HookEvent::PostToolUse)) {
    gates::run_hooks(*context.hooks, gates::HookEvent::PostToolUse, tool,
                     gates::post_tool_use_payload(tool, ok, outcome.text), context.workspace);
  }
  // Failed calls add nothing here. state.touched is what execute_run_action hands to the
  // dispatcher for its read_before_edit_check, so this record affects whether a later edit is let
  // through.
  if (ok) {
    record_touched_path(state.touched, tool, params);
    if (context.record_actions) state.recorded_actions.push_back({std::string(tool), params});
  }
  context.events->send({RunEvent::ToolCall{id, shown, input, ok ? ToolCallState::Complete : ToolCallState::Failed,
                                           truncate_chars(outcome.text, kToolPreviewChars), outcome.cause}});

  const bool listed = joins_created_files(tool);
  if (ok) {
    if (tool == invocation::kImageGenerateTool) show_generated_image(context, outcome.text);
    ++state.actions_completed;
    if (listed && !target.empty()) record_written_path(state, target);
    // The fingerprint is stored only after success, so a failed write can be sent again with the
    // same content. Clearing last_failed_path makes an identical copy count as up to date until
    // the path is marked as failing again.
    if (writes && !target.empty()) {
      state.write_guard[target] = text_fingerprint(content);
      if (state.last_failed_path == target) state.last_failed_path.reset();
    }
    state.action_labels.push_back(target.empty() ? std::string(tool)
                                                 : fmt::format("{} {}", tool, truncate_chars(target, kLabelTargetChars)));
  }

  const std::string logged = logged_tool_result(outcome.text);
  // Carries the outcome's untrusted mark into the log; the dispatcher sets it for MCP, cell and
  // connector results.
  append_log_event(state.log, {LogEvent::Tool{std::string(tool), logged, outcome.untrusted}});
  state.tool_results.push_back(fmt::format("TOOL {} RESULT:\n{}", tool, logged));
  // Placed after the result entry, so the log holds the outcome first and the warning next.
  if (verdict.kind == GuardVerdict::Kind::Warn) nudge(state, NudgeKind::LoopGuard, std::string(kLoopGuardNote));
  if (ok) progress_and_size_notes(context, state, tool, listed, content);
  return StepOutcome::go_on();
}

namespace {

// Shared by research and device use: no loop guard, write guard or hook is consulted here, and
// actions_completed rises even on failure, unlike in run_tool_action. `run` is called before
// returning, so callers can pass lambdas that capture by reference.
StepOutcome named_invocation(AgentToolContext& context, RunState& state, std::string_view name,
                             const json::Value& params, const std::function<ActionOutcome()>& run) {
  const std::string id = uuid_v4();
  const std::string input = json::to_compact(params);
  context.events->send({RunEvent::ToolCall{id, std::string(name), input, ToolCallState::Running, std::nullopt}});
  const ActionOutcome outcome = run();
  context.events->send({RunEvent::ToolCall{id, std::string(name), input,
                                           outcome.succeeded() ? ToolCallState::Complete : ToolCallState::Failed,
                                           truncate_chars(outcome.text, kToolPreviewChars)}});
  ++state.actions_completed;
  ++state.stats.tool_calls;
  if (!outcome.succeeded()) ++state.stats.tool_failures;
  const std::string logged = logged_tool_result(outcome.text);
  append_log_event(state.log, {LogEvent::Tool{std::string(name), logged}});
  state.tool_results.push_back(fmt::format("TOOL {} RESULT:\n{}", name, logged));
  return StepOutcome::go_on();
}

}  // namespace

StepOutcome run_research_step(AgentToolContext& context, RunState& state, const json::Value& params,
                              std::stop_token stop) {
  return named_invocation(context, state, invocation::kResearchTool, params,
                          [&] { return run_research_action(context, params, stop); });
}

StepOutcome run_device_action(AgentToolContext& context, RunState& state, const StepServices& services,
                              const json::Value& params, std::stop_token stop) {
  return named_invocation(context, state, invocation::kDeviceUseTool, params,
                          [&] { return services.device_step(context, params, stop); });
}

}  // namespace corvane::agent::actions
