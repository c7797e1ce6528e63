/*
 * Passes the condition, a fixed expectation text and the reply to the reviewer, and reduces its
 * critique to one bool.
 */
#include "loops/reviewer_judge.h"

#include "agent/run_services.h"

namespace corvane::loops {

bool ReviewerJudge::judge(std::string_view condition, std::string_view reply, std::stop_token shutdown) {
  const agent::Critique critique = reviewer_->review(condition, kConditionExpectation, reply, std::move(shutdown));
  return critique.reviewed && critique.accept;
}

}  // namespace corvane::loops
