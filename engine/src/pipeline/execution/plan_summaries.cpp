#include "pipeline/execution/plan_summaries.h"

#include <array>

#include <fmt/format.h>

#include "agent/model_step/stream_retry.h"
#include "core/unicode_text.h"
#include "llm/client.h"

namespace corvane::pipeline {
namespace {

constexpr std::array<std::string_view, 4> kInternalErrorMarkers = {
    agent::model_step::kModelRetriesFailed, llm::kGrammarDecodeMarkers[0], llm::kGrammarDecodeMarkers[1],
    kNodeErrorLead};

constexpr std::string_view kNoStepRan = "I couldn't complete this — no steps ran. Please try again.";
constexpr std::string_view kNoStepCompleted =
    "I couldn't complete this — every step hit an internal model error (not a fault in your request). Re-running "
    "usually clears it. Steps attempted:\n";
constexpr std::string_view kInternalErrorLine =
    "an internal model error interrupted this step — re-running usually clears it";

}  // namespace

std::string clip_text(std::string_view text, std::size_t max_chars) {
  return truncate_chars(trim_unicode(text), max_chars);
}

bool is_internal_error(const NodeOutcome& outcome) { return outcome.internal_error; }

bool is_internal_error_text(std::string_view text) {
  const std::string lower = to_lower_ascii(text);
  for (std::string_view marker : kInternalErrorMarkers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string plan_outcome_text(const std::vector<NodeRecord>& records) {
  if (records.empty()) return std::string(kNoStepRan);
  std::size_t completed = 0;
  for (const auto& record : records) {
    if (record.outcome.status == NodeStatus::Ok) ++completed;
  }
  std::string text;
  if (completed == records.size()) {
    text = fmt::format("Completed all {} step(s):\n", records.size());
  } else if (completed > 0) {
    text = fmt::format("Completed {} of {} step(s); the rest did not fully succeed:\n", completed, records.size());
  } else {
    text = kNoStepCompleted;
  }
  for (const auto& record : records) {
    const bool ok = record.outcome.status == NodeStatus::Ok;
    const std::string_view output =
        is_internal_error(record.outcome) ? kInternalErrorLine : std::string_view(record.outcome.output);
    text += fmt::format("  {} [{}] {}\n", ok ? "✓" : "✗", record.node_id, clip_text(output, kOutcomeLineChars));
  }
  return text;
}

std::vector<PlanStep> plan_step_list(const ExecutionGraph& graph) {
  std::vector<PlanStep> steps;
  steps.reserve(graph.nodes.size());
  for (const auto& node : graph.nodes) {
    steps.push_back(PlanStep{node.node_id, clip_text(node.task, kPlanStepLabelChars), "pending"});
  }
  return steps;
}

std::string render_recent_conversation(const std::vector<threads::ChatMessage>& messages, std::size_t count,
                                       std::size_t max_chars) {
  std::vector<const threads::ChatMessage*> kept;
  for (const auto& message : messages) {
    if (message.role == "user" || message.role == "assistant") kept.push_back(&message);
  }
  if (kept.size() > count) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(count));
  std::string text;
  for (const auto* message : kept) {
    const std::string_view content = trim_unicode(message->content);
    const std::string_view part = take_chars(content, max_chars);
    if (part.empty()) continue;
    text += message->role == "user" ? "USER" : "ASSISTANT";
    text += ": ";
    text += part;
    if (part.size() < content.size()) text += "…";
    text += "\n";
  }
  return text;
}

}  // namespace corvane::pipeline
