/*
 * Puts a finished answer before the reviewer and decides which text the run returns. The single
 * pass either returns the answer as it is or appends a note to it. The reflecting pass alternates
 * reviews with rewrites by the responder, carrying the guidance of one round into the next rewrite
 * while it remembers the best text seen. Both ask through one helper that journals the verdict,
 * and both report revisions as run events.
 */
#include "agent/review/review_loop.h"

#include <limits>
#include <vector>

#include <fmt/format.h>

#include "agent/model_step/answer_cleanup.h"
#include "agent/learning/reflections.h"
#include "agent/model_step/responder.h"
#include "agent/run_services.h"
#include "agent/tool_context.h"
#include "core/unicode_text.h"
#include "invocation/gateway/direct.h"
#include "invocation/journal/journal_feeds.h"

namespace corvane::agent::review {
namespace {

constexpr int kRounds = 3;
constexpr int kPatience = 2;
// Lies below ordinary scores, so the first reviewed answer becomes the best one even when it
// scores 0.
constexpr float kLowestScore = std::numeric_limits<float>::lowest();

void notice(const AgentToolContext& context, std::string message) {
  context.events->send(RunEvent{RunEvent::Notice{"review", std::move(message)}});
}

// Asks the reviewer; records the verdict unless the reviewer could not judge.
Critique review(AnswerReviewer& reviewer, std::string_view task, std::string_view answer,
                const AgentToolContext& context) {
  // The expected result is left empty, and the default stop token can never signal, so a stop of
  // the run does not reach this call.
  Critique critique = reviewer.review(task, "", answer, {});
  if (critique.reviewed) {
    invocation::journal::journal_record_review_verdict(context.workspace.string(), critique.accept, critique.guidance,
                                                       critique.score);
  }
  return critique;
}

// No letter or digit of any script (an empty answer included).
bool has_no_content(std::string_view answer) {
  for (char32_t c : collect_chars(answer)) {
    if (is_alphanumeric(c)) return false;
  }
  return true;
}

}  // namespace

std::string review_once(std::string answer, std::string_view task, AnswerReviewer& reviewer,
                        const AgentToolContext& context) {
  Critique critique = review(reviewer, task, answer, context);
  if (!critique.reviewed || critique.accept) return answer;
  std::string note = model_step::review_note(critique.guidance);
  // Sent before the empty check, so the event appears even when there is no note to append and the
  // answer goes back unchanged.
  notice(context, fmt::format("reviewer requested a revision: {}", note));
  if (note.empty()) return answer;
  return fmt::format("{}\n\n_(reviewer note: {})_", answer, note);
}

std::string reflect_and_revise(std::string answer, std::string_view task, AnswerReviewer& reviewer,
                               std::span<const threads::ChatMessage> messages, const std::optional<std::string>& system,
                               const StopSignal& stop, const AgentToolContext& context) {
  return reflect_and_revise(std::move(answer), task, reviewer, messages, system, stop, context,
                            invocation::gateway::direct_routes());
}

std::string reflect_and_revise(std::string answer, std::string_view task, AnswerReviewer& reviewer,
                               std::span<const threads::ChatMessage> messages, const std::optional<std::string>& system,
                               const StopSignal& stop, const AgentToolContext& context,
                               const invocation::gateway::DirectRoutes& routes) {
  std::string current = std::move(answer);
  std::string best = current;
  float best_score = kLowestScore;
  float plateau_score = kLowestScore;
  int stalls = 0;
  std::string guidance;
  for (int round = 0; round < kRounds; ++round) {
    // An answer without content costs a round but no review: it gets no score and no journal
    // entry, and fixed guidance takes the place of the reviewer's.
    if (has_no_content(current)) {
      notice(context, "reflection: self-verify failed (empty/trivial answer) — re-rolling without a model review");
      guidance = "your previous answer was empty or had no real content; write a complete, substantive answer";
    } else {
      Critique critique = review(reviewer, task, current, context);
      if (!critique.reviewed) break;
      if (critique.score > best_score) {
        best_score = critique.score;
        best = current;
      }
      if (critique.accept) {
        // An accept wins over a higher earlier score: after a revise at 0.7, an answer accepted at
        // 0.6 is the one returned.
        best = current;
        break;
      }
      learning::record_reflection(task, critique.guidance);
      if (critique.score > plateau_score) {
        plateau_score = critique.score;
        stalls = 0;
      } else {
        ++stalls;
      }
      if (stalls >= kPatience) break;
      guidance = critique.guidance;
    }
    // A rewrite made in the last round would never be reviewed, so three rounds hold at most two
    // rewrites.
    if (round == kRounds - 1) break;
    notice(context, fmt::format("reflection: revising (round {}) — {}", round + 1, guidance));
    // Each rewrite starts again from the original conversation, so requests from earlier rounds do
    // not pile up; only the latest guidance is added.
    std::vector<threads::ChatMessage> copy(messages.begin(), messages.end());
    threads::ChatMessage request;
    request.role = "user";
    request.content = fmt::format(
        "Revise your previous answer to address this review feedback, keeping what was already correct:\n{}",
        guidance);
    copy.push_back(std::move(request));
    auto rewritten = model_step::run_responder(system, copy, stop, context, routes);
    // A failed rewrite is not an error for the caller: the best answer so far is returned.
    if (!rewritten) break;
    current = std::move(*rewritten);
  }
  return best;
}

}  // namespace corvane::agent::review
