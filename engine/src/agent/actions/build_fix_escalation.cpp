#include "agent/actions/build_fix_escalation.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "agent/actions/research_action.h"
#include "agent/event_log.h"
#include "agent/gates/build_fix_text.h"
#include "agent/gates/verify_gate.h"
#include "agent/run_state.h"
#include "agent/tool_context.h"
#include "core/json.h"
#include "core/unicode_text.h"
#include "invocation/gateway/direct.h"
#include "resources/resource_governor.h"

namespace corvane::agent::actions {
namespace {

constexpr std::size_t kErrorLines = 8;
constexpr std::string_view kStrongerRoles[] = {"coding", "planner"};

// The first `n` lines of the text, split at "\n" and joined again with "\n".
std::string first_lines(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t taken = 0; taken < n; ++taken) {
    const auto end = text.find('\n', start);
    if (taken > 0) out += '\n';
    out += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string failing_error(const RunState& state, std::string_view path) {
  if (!state.verify_report) return {};
  const auto failed = gates::failed_syntax_checks(*state.verify_report);
  if (failed.empty()) return gates::first_verify_failure(*state.verify_report).value_or(std::string());
  const tools::verification::FileCheck* chosen = failed.front();
  for (const auto* check : failed) {
    if (check->path == path) {
      chosen = check;
      break;
    }
  }
  return first_lines(chosen->status.message(), kErrorLines);
}

std::string read_current_file(const AgentToolContext& context, std::string_view path) {
  const std::filesystem::path given{std::string(path)};
  std::ifstream in(given.is_absolute() ? given : context.workspace / given, std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  if (!in.good() && !in.eof()) return {};
  std::string text = content.str();
  return is_valid_utf8(text) ? text : std::string();
}

std::string research_text(AgentToolContext& context, std::string query, std::stop_token stop) {
  const auto outcome = run_research_action(context, json::Value{{"query", std::move(query)}}, stop);
  return outcome.succeeded() ? outcome.text : std::string();
}

std::optional<std::string> stronger_fix(AgentToolContext& context, const std::string& prompt,
                                        std::string_view current, std::stop_token stop) {
  const std::vector<threads::ChatMessage> messages = {new_chat_message("user", prompt)};
  const std::optional<std::string> system(std::in_place, kStrongerFixSystem);
  const std::string_view current_trimmed = trim_unicode(current);
  for (const std::string_view role : kStrongerRoles) {
    std::optional<resources::GovernorPermit> permit;
    if (context.governor) {
      permit = resources::acquire_governor_permit(context.governor, stop);
      if (!permit) return std::nullopt;
    }
    auto reply = invocation::gateway::direct_routes().direct_oneshot(
        *context.router, role, messages, "loop.stronger-fix", invocation::targets::ModelUsageKind::Coding, false,
        system, stop);
    if (!reply) continue;
    std::string candidate = gates::strip_code_fences(*reply);
    const std::string_view trimmed = trim_unicode(candidate);
    if (!trimmed.empty() && trimmed != current_trimmed) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace

std::string escalate_build_fix(AgentToolContext& context, const RunState& state, std::string_view path,
                               std::stop_token stop) {
  const std::string error = failing_error(state, path);
  const std::string language = gates::language_for_path(path);
  const std::string current = read_current_file(context, path);

  std::string notes;
  if (context.research && !trim_unicode(error).empty()) {
    notes = research_text(context, fmt::format("{} fix: {}", language, gates::first_nonblank_lines(error, 2)), stop);
  }
  const std::string_view trimmed_notes = trim_unicode(notes);

  std::string prompt = fmt::format("This file fails to build.\n\nERROR:\n{}\n\n", error);
  if (!trimmed_notes.empty()) fmt::format_to(std::back_inserter(prompt), "RESEARCH NOTES:\n{}\n\n", trimmed_notes);
  fmt::format_to(std::back_inserter(prompt), "CURRENT FILE ({}):\n{}\n\nReturn ONLY the corrected file.", path,
                 current);

  if (auto fixed = stronger_fix(context, prompt, current, stop)) {
    return fmt::format(
        "[verify-escalation] Your last rewrite of `{}` was IDENTICAL and still fails this error:\n{}\n\nA stronger "
        "model produced the corrected file below. Emit ONE file.create for `{}` with EXACTLY these contents (do not "
        "change them):\n\n{}",
        path, error, path, *fixed);
  }
  std::string message = fmt::format(
      "[verify-escalation] `{}` STILL fails and you re-submitted the SAME content. Do NOT emit that body again. The "
      "exact error is:\n{}\n\n",
      path, error);
  if (!trimmed_notes.empty()) fmt::format_to(std::back_inserter(message), "Research on this error:\n{}\n\n", trimmed_notes);
  fmt::format_to(std::back_inserter(message),
                 "Emit ONE file.create for `{}` whose contents are DIFFERENT from the last attempt and fix this "
                 "specific error.",
                 path);
  return message;
}

std::optional<std::string> research_stuck_call(AgentToolContext& context, RunState& state, std::string_view label,
                                               std::stop_token stop) {
  if (!context.research || state.searched_for_stuck_call) return std::nullopt;
  state.searched_for_stuck_call = true;

  std::string error;
  if (auto failure = state.verify_report ? gates::first_verify_failure(*state.verify_report) : std::nullopt) {
    error = std::move(*failure);
  } else if (!state.tool_results.empty()) {
    error = state.tool_results.back();
  } else {
    error = fmt::format("{} keeps failing", label);
  }
  const auto researched = research_action_outcome(
      context, json::Value{{"query", fmt::format("how to fix: {}", gates::first_nonblank_lines(error, 2))}}, stop);
  const std::string_view found = trim_unicode(researched.outcome.text);
  if (!researched.outcome.succeeded() || !researched.found || found.empty()) return std::nullopt;
  return fmt::format(
      "[stuck — searched the web] '{}' kept failing, so I searched for a fix:\n{}\n\nUse this to take a DIFFERENT "
      "approach NOW (a different tool/arguments, or a corrected file) — do not repeat the failing call.",
      label, found);
}

}  // namespace corvane::agent::actions
