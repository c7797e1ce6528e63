#include "agent/actions/clarify_action.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/gates/permission_gate.h"
#include "agent/model_step/refusal_detector.h"
#include "agent/run_services.h"
#include "agent/run_state.h"
#include "agent/tool_context.h"

namespace corvane::agent::actions {
namespace {

constexpr std::string_view kReadOnlyGrantText =
    "[system] Do not ask the user for tool grants — permission is decided by corvane's gate, not in chat. In THIS "
    "session write actions are refused (read-only/untrusted directory; the user can enable writes with /trust add). "
    "The read and search workers work NOW: continue with those, or reply final summarising what needs trust.\n";

constexpr std::string_view kGrantedText =
    "[system] Tool access is ALREADY GRANTED — the workers (file.create, file.edit.<type>, file.read.raw, file.list, "
    "search.content, search.glob, search.rank) are available NOW, and corvane's permission gate (mode: {}) decides "
    "each call outside your control. Build in the CURRENT working directory; paths are relative to it. Never ask the "
    "user for permission or a target directory — invoke the next worker immediately.\n";

}  // namespace

bool clarify_admitted(const AgentToolContext& context, const std::vector<std::string>& questions) {
  if (questions.empty()) return false;
  if (context.asker) return true;
  return std::all_of(questions.begin(), questions.end(),
                     [](const std::string& question) { return model_step::is_permission_request(question); });
}

StepOutcome answer_clarify(const AgentToolContext& context, RunState& state, const std::vector<std::string>& questions,
                           std::stop_token stop) {
  std::vector<std::string> real;
  bool grant_request = false;
  for (const auto& question : questions) {
    if (model_step::is_permission_request(question)) {
      grant_request = true;
    } else {
      real.push_back(question);
    }
  }

  std::string note;
  if (grant_request) {
    context.events->send({RunEvent::Status{
        "clarify_guard", "the model asked for tool access it already has — auto-answered (no user action needed)"}});
    if (context.read_only_turn || !context.posture->workspace_trusted()) {
      note = kReadOnlyGrantText;
    } else {
      note = fmt::format(fmt::runtime(kGrantedText), gates::permission_mode_word(context.posture->mode()));
    }
  }
  if (!real.empty() && context.asker) {
    const auto answers = context.asker->ask(real, stop);
    note += "The user answered your questions:\n";
    for (std::size_t i = 0; i < real.size(); ++i) {
      const bool answered = i < answers.size() && !answers[i].empty();
      fmt::format_to(std::back_inserter(note), "Q: {}\nA: {}\n", real[i], answered ? answers[i] : "(skipped)");
    }
  }
  append_log_event(state.log, {LogEvent::Nudge{NudgeKind::Clarify, std::move(note)}});
  return StepOutcome::go_on();
}

}  // namespace corvane::agent::actions
