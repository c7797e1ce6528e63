#pragma once
// The AI approval gate: decides without a person whether a produced result may be accepted,
// from three signals taken in a fixed order: the micro-sandbox validation, the producer's own
// self-verification, and a review by the reviewer. The first signal that rejects decides; a
// missing reviewer, and a review that could not be made, reject too, so nothing is approved
// unjudged. A rejection carries exactly one reason and confidence 0.
//
// Stateless; blocks while the reviewer answers. Safe from any thread.

#include <memory>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "agent/run_services.h"

namespace corvane::agent::review {

struct SandboxSignal {
  struct Passed {
    bool operator==(const Passed&) const = default;
  };
  struct Failed {
    std::string detail;
    bool operator==(const Failed&) const = default;
  };
  struct NotRun {
    bool operator==(const NotRun&) const = default;
  };
  struct Inconsistent {
    bool operator==(const Inconsistent&) const = default;
  };
  std::variant<Passed, Failed, NotRun, Inconsistent> signal = NotRun{};
  bool operator==(const SandboxSignal&) const = default;
};

struct AiApprovalRequest {
  std::vector<std::string> context;  // lines above the task, each nested one level deeper
  std::string task;
  std::string expected;
  std::string response;
  SandboxSignal sandbox;
  bool self_verified = false;
};

struct AiApprovalDecision {
  std::vector<std::string> reasons;  // empty when approved, one when rejected
  float confidence = 0.0f;
  bool rejected = true;
  bool operator==(const AiApprovalDecision&) const = default;
};

// The reviewer's REQUEST text: each non-blank context line trimmed and indented two spaces per
// position in the list (blank lines count), one per line, then the task unchanged.
std::string compose_review_request(const AiApprovalRequest& request);

AiApprovalDecision run_ai_approval_gate(const std::shared_ptr<AnswerReviewer>& reviewer,
                                        const AiApprovalRequest& request, std::stop_token stop = {});

}  // namespace corvane::agent::review
