#pragma once
// Approvers for tests, answering from a script and keeping what they were asked; both safe
// from any thread.
// - `ScriptedApprover`, for the agent loop's gates: Deny once the script runs out; keeps every
//   action.
// - `ScriptedAsker`, a turn's asker (runtime/turn_asker.h): unanswered once the script runs
//   out; keeps every question whole.
// - `ScriptedDeviceApprover`, a device task's approver: no once the script runs out; keeps
//   every (category, check id) it was asked.
// - `ScriptedHitlSink`, the gateway's approval sink (invocation/hitl_sink.h): expired once the
//   script runs out; keeps every request whole.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/approver.h"
#include "device_use/device_approver.h"
#include "invocation/hitl_sink.h"
#include "runtime/turn_asker.h"

namespace corvane::testing {

class ScriptedApprover final : public agent::Approver {
 public:
  explicit ScriptedApprover(std::vector<agent::ApprovalDecision> answers) : answers_(std::move(answers)) {}

  agent::ApprovalDecision ask(const agent::ActionDescriptor& action, const std::optional<std::string>&,
                              std::stop_token) override {
    std::lock_guard lock(mutex_);
    actions_.push_back(action);
    return actions_.size() <= answers_.size() ? answers_[actions_.size() - 1] : agent::ApprovalDecision::Deny;
  }

  // The summaries asked about, in order.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> summaries;
    for (const auto& action : actions_) summaries.push_back(action.summary);
    return summaries;
  }
  // The actions asked about, whole, in order.
  std::vector<agent::ActionDescriptor> actions() const {
    std::lock_guard lock(mutex_);
    return actions_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<agent::ApprovalDecision> answers_;
  std::vector<agent::ActionDescriptor> actions_;
};

class ScriptedAsker final : public runtime::TurnAsker {
 public:
  explicit ScriptedAsker(std::vector<runtime::AskAnswer> answers) : answers_(std::move(answers)) {}
  // true approves, false is the user's no.
  explicit ScriptedAsker(const std::vector<bool>& answers) {
    for (bool yes : answers) answers_.push_back(yes ? runtime::AskAnswer::Approved : runtime::AskAnswer::Refused);
  }

  runtime::AskAnswer ask(const runtime::ApprovalQuestion& question, std::stop_token) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(question);
    return asked_.size() <= answers_.size() ? answers_[asked_.size() - 1] : runtime::AskAnswer::Unanswered;
  }

  // The questions asked, in order.
  std::vector<runtime::ApprovalQuestion> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<runtime::AskAnswer> answers_;
  std::vector<runtime::ApprovalQuestion> asked_;
};

class ScriptedDeviceApprover final : public device_use::DeviceApprover {
 public:
  struct Question {
    device_use::RiskCategory category;
    std::string check_id;
    bool operator==(const Question&) const = default;
  };

  explicit ScriptedDeviceApprover(std::vector<bool> answers = {}) : answers_(std::move(answers)) {}

  bool confirm(device_use::RiskCategory category, const std::string& check_id, std::stop_token) override {
    std::lock_guard lock(mutex_);
    asked_.push_back({category, check_id});
    return asked_.size() <= answers_.size() && answers_[asked_.size() - 1];
  }

  std::vector<Question> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> answers_;
  std::vector<Question> asked_;
};

class ScriptedHitlSink final : public invocation::HitlSink {
 public:
  explicit ScriptedHitlSink(std::vector<invocation::HitlDecision> decisions) : decisions_(std::move(decisions)) {}

  invocation::HitlDecision request_approval(const invocation::HitlApprovalRequest& request,
                                            std::stop_token) const override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return requests_.size() <= decisions_.size() ? decisions_[requests_.size() - 1]
                                                 : invocation::HitlDecision::expired();
  }

  std::vector<invocation::HitlApprovalRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  const std::vector<invocation::HitlDecision> decisions_;
  mutable std::vector<invocation::HitlApprovalRequest> requests_;  // guarded by mutex_
};

}  // namespace corvane::testing
