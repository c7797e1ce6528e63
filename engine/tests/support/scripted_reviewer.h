#pragma once
// An answer reviewer that answers each review with the next scripted critique (accept,
// revise or not reviewed) and accepts once the script is used up. It keeps what it was asked,
// in call order. Safe to call from several threads; read `reviewed` once they are done.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "agent/run_services.h"

namespace corvane::testing {

class ScriptedReviewer final : public agent::AnswerReviewer {
 public:
  explicit ScriptedReviewer(std::vector<agent::Critique> critiques = {})
      : critiques_(critiques.begin(), critiques.end()) {}

  agent::Critique review(std::string_view request, std::string_view expected_result, std::string_view response,
                         std::stop_token) override {
    std::lock_guard lock(mutex_);
    reviewed.emplace_back(response);
    requests.emplace_back(request);
    expected.emplace_back(expected_result);
    if (critiques_.empty()) return accept(1.0f);
    agent::Critique next = critiques_.front();
    critiques_.pop_front();
    return next;
  }

  static agent::Critique accept(float score) {
    agent::Critique c;
    c.accept = true;
    c.score = score;
    return c;
  }

  // The responses, requests and expected results reviewed, in call order.
  std::vector<std::string> reviewed;
  std::vector<std::string> requests;
  std::vector<std::string> expected;

 private:
  std::mutex mutex_;
  std::deque<agent::Critique> critiques_;
};

inline agent::Critique accept(float score) { return ScriptedReviewer::accept(score); }

inline agent::Critique revise(float score, std::string guidance = "do better") {
  agent::Critique c;
  c.accept = false;
  c.score = score;
  c.guidance = std::move(guidance);
  return c;
}

// What a reviewer answers when its model call failed: no verdict.
inline agent::Critique not_reviewed() {
  agent::Critique c = revise(0.0f, "review failed");
  c.reviewed = false;
  return c;
}

}  // namespace corvane::testing
