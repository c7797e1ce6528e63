#pragma once
// The turn's asker (runtime/turn_asker.h) over the turn's approval prompter: a question goes
// to the user as an action {tool: the question's kind, target: its subject, summary: its
// text, detail: its detail when it has one}; "approve" or "approve for the session" answer it
// as approved, the user's no as refused, and a question that got no answer as unanswered.
// The turn driver puts one in the turn's task context, so every task that carries the turn's
// context asks through the turn's prompter.
//
// The prompter is held weakly: the turn owns it, and a copy of the turn's context that
// outlives the turn (a task still finishing) neither keeps the turn's frames open nor shows a
// question nobody is waiting for; it is answered unanswered. Safe from any thread.

#include <memory>

#include "runtime/turn_asker.h"

namespace corvane::agent {
class Approver;
}

namespace corvane::serve::turn {

class ApproverAsker final : public runtime::TurnAsker {
 public:
  explicit ApproverAsker(const std::shared_ptr<agent::Approver>& approver);

  runtime::AskAnswer ask(const runtime::ApprovalQuestion& question, std::stop_token stop) override;

 private:
  const std::weak_ptr<agent::Approver> approver_;  // set at construction
};

}  // namespace corvane::serve::turn
