#pragma once
// Letting the run's answer reviewer judge the responder's answer. `review_once` asks once and,
// when the reviewer wants a revision, adds a short reviewer note instead of rewriting the
// answer. `reflect_and_revise` (the reflection strategy) reviews up to three times, has the
// responder rewrite the answer with the reviewer's guidance in between, stops early on an
// accept or when the scores stop improving, and returns the best-scored answer. Every verdict
// goes to the invocation journal under the workspace path. A critique marked not reviewed (the
// reviewer could not judge) keeps the answer and records nothing.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "threads/thread_records.h"

namespace corvane::invocation::gateway {
class DirectRoutes;
}

namespace corvane::agent {
class AnswerReviewer;
class StopSignal;
struct AgentToolContext;
}  // namespace corvane::agent

namespace corvane::agent::review {

std::string review_once(std::string answer, std::string_view task, AnswerReviewer& reviewer,
                        const AgentToolContext& context);

// `messages` is the conversation after the responder's brief; it is not changed (rewrites
// work on copies).
std::string reflect_and_revise(std::string answer, std::string_view task, AnswerReviewer& reviewer,
                               std::span<const threads::ChatMessage> messages, const std::optional<std::string>& system,
                               const StopSignal& stop, const AgentToolContext& context);
std::string reflect_and_revise(std::string answer, std::string_view task, AnswerReviewer& reviewer,
                               std::span<const threads::ChatMessage> messages, const std::optional<std::string>& system,
                               const StopSignal& stop, const AgentToolContext& context,
                               const invocation::gateway::DirectRoutes& routes);

}  // namespace corvane::agent::review
