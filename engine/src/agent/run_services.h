#pragma once
// Services a run's context may carry that areas above this one implement and hand down: the
// question asker (clarify actions), the mode classifier that labels the tasks of a spawn, and
// the answer reviewer. Each is optional in `AgentToolContext`; implementations are shared by
// the concurrent sub-agents of a step and must be safe to call from any thread. None fails:
// each turns its own failures into its answer.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::agent {

// Asks the user questions; answers come back in question order. Fewer answers than questions,
// or empty ones, are allowed (a question without an answer counts as skipped).
class QuestionAsker {
 public:
  virtual ~QuestionAsker() = default;
  virtual std::vector<std::string> ask(const std::vector<std::string>& questions, std::stop_token stop) = 0;
};

// Classifies a request into an operation mode ("chat", "coding", "goal", …); none when it
// cannot tell or anything fails.
class ModeClassifier {
 public:
  virtual ~ModeClassifier() = default;
  virtual std::optional<std::string> classify(std::string_view request, std::stop_token stop) = 0;
};

// The reviewer's verdict on a final answer.
struct Critique {
  bool accept = false;  // accept, or revise
  // False when the reviewer could not judge (its model call failed): the answer stays as it
  // is and no verdict is recorded.
  bool reviewed = true;
  float score = 0.0f;
  std::string guidance;
  std::vector<std::string> issues;
  std::vector<std::string> missing;

  bool operator==(const Critique&) const = default;
};

// Judges whether a response satisfies the request and the expected result.
class AnswerReviewer {
 public:
  virtual ~AnswerReviewer() = default;
  virtual Critique review(std::string_view request, std::string_view expected_result, std::string_view response,
                          std::stop_token stop) = 0;
};

}  // namespace corvane::agent
