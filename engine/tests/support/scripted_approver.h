#pragma once
// An approver for tests of the agent loop's gates: answers from a script (Deny once the script
// runs out) and keeps the summary of every action it was asked about. Safe from any thread.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/approver.h"

namespace corvane::testing {

class ScriptedApprover final : public agent::Approver {
 public:
  explicit ScriptedApprover(std::vector<agent::ApprovalDecision> answers) : answers_(std::move(answers)) {}

  agent::ApprovalDecision ask(const agent::ActionDescriptor& action, const std::optional<std::string>&,
                              std::stop_token) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(action.summary);
    return asked_.size() <= answers_.size() ? answers_[asked_.size() - 1] : agent::ApprovalDecision::Deny;
  }

  // The summaries asked about, in order.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<agent::ApprovalDecision> answers_;
  std::vector<std::string> asked_;
};

}  // namespace corvane::testing
