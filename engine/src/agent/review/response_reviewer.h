#pragma once
// The reviewer: an independent critic that asks the model bound to the reviewer role whether a
// response satisfies its request and expected result, and reads the reply into a `Critique`
// (accept or revise, a score, issues, missing items and guidance). It judges completeness and
// correctness only. Boot builds at most one and shares it with the agent loop's review, the
// goal pipeline and the AI approval gate.
//
// A review never fails. When the model call fails the critique keeps the lenient verdict
// (accept, 1.0) but is marked not reviewed, so callers can tell "approved" from "could not
// judge": the agent loop keeps its answer and records nothing, and the AI approval gate
// rejects. An unreadable reply falls back to looking for the words "revise" and "accept".
//
// The reviewer is immutable and safe to share between threads; each review blocks while the
// model answers.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "agent/run_services.h"
#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::invocation::gateway {
struct ModelFrontContext;
}
namespace corvane::published_config {
struct ResolvedConfig;
}

namespace corvane::agent::review {

// The review call's system prompt, sent exactly.
extern const std::string_view kReviewerSystemPrompt;

// "REQUEST:\n{}\n\nEXPECTED:\n{}\n\nRESPONSE:\n{}".
std::string review_user_message(std::string_view request, std::string_view expected, std::string_view response);

// The reply as one JSON object ("verdict", "score", "issues", "missing", "guidance"; others
// skipped, a repeated one refused) or array (the same five in that order, at most five); on
// anything else the keyword fallback. `reviewed` is always true.
Critique parse_critique(std::string_view reply);

// The guidance, "missing: …" and "issues: …", whichever are not empty, joined by "; ".
std::string format_critique_guidance(const Critique& critique);

// The published configuration's "review" object: only "enabled" counts (false unless it is
// the boolean true).
struct ReviewerSettings {
  bool enabled = false;
  bool operator==(const ReviewerSettings&) const = default;
};
ReviewerSettings parse_reviewer_settings(const json::Value& review);

// Whether boot builds the reviewer: the cached configuration's "review" is enabled, or else
// `CORVANE_REVIEW` is exactly "1".
bool reviewer_switched_on(const published_config::ResolvedConfig* cached);

// One review call: (system prompt, user message, stop) → the reply text or the call's error.
// Filled by `new_model_response_reviewer` (agent/review/response_reviewer.cpp); tests script it.
using ReviewModelCall = std::function<Result<std::string>(std::string_view system, std::string_view user,
                                                          std::stop_token stop)>;

class ModelResponseReviewer final : public AnswerReviewer {
 public:
  explicit ModelResponseReviewer(ReviewModelCall call) : call_(std::move(call)) {}

  Critique review(std::string_view request, std::string_view expected_result, std::string_view response,
                  std::stop_token stop) override;

 private:
  const ReviewModelCall call_;
};

// The reviewer over the model front: one call for the reviewer role, caller label and
// purpose "review".
std::shared_ptr<ModelResponseReviewer> new_model_response_reviewer(
    const invocation::gateway::ModelFrontContext& front);

}  // namespace corvane::agent::review
