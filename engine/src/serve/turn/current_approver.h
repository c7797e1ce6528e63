#pragma once
// The approver of the running turn, as a task-local value: the turn driver installs the
// turn's approver around the turn's flow, so code on the turn's thread that needs the user's
// consent (a token cap that asks, an approval rule) finds it without having it passed along.
// Other threads see none unless they install it themselves. Scopes nest and must be
// destroyed in reverse order on the thread that made them.

#include <memory>

namespace corvane::agent {
class Approver;
}

namespace corvane::serve::turn {

// The running turn's approver; null outside a turn.
std::shared_ptr<agent::Approver> current_turn_approver();

class CurrentApproverScope {
 public:
  explicit CurrentApproverScope(std::shared_ptr<agent::Approver> approver);
  ~CurrentApproverScope();
  CurrentApproverScope(const CurrentApproverScope&) = delete;
  CurrentApproverScope& operator=(const CurrentApproverScope&) = delete;

 private:
  std::shared_ptr<agent::Approver> previous_;
};

}  // namespace corvane::serve::turn
