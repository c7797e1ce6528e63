#pragma once
// The engine's condition judge: asks the reviewer whether an iteration's reply satisfies the
// loop's stated condition. Holds a shared handle to the reviewer and changes nothing in it;
// safe for any number of runs at once.

#include <memory>

#include "loops/loop_runner.h"

namespace corvane::agent {
class AnswerReviewer;
}

namespace corvane::loops {

inline constexpr std::string_view kConditionExpectation = "the stated condition is fully satisfied by the result";

class ReviewerJudge final : public ConditionJudge {
 public:
  explicit ReviewerJudge(std::shared_ptr<agent::AnswerReviewer> reviewer) : reviewer_(std::move(reviewer)) {}

  // True for an accept verdict only. A critique the reviewer could not make (its model call
  // failed) is not an acceptance: the loop would otherwise end "done" on a broken model call.
  bool judge(std::string_view condition, std::string_view reply, std::stop_token shutdown) override;

 private:
  const std::shared_ptr<agent::AnswerReviewer> reviewer_;
};

}  // namespace corvane::loops
