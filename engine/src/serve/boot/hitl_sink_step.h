#pragma once
// Human approval at boot: the two tables the approval sink works over, and the sink itself
// when the served configuration enables at least one approval rule. The first table holds the
// questions waiting for the user's answer (the control plane resolves them); the second maps a
// running turn to its frame sink (the turn driver fills it). Both live as long as the turn
// handler boot builds from them.

#include <memory>

namespace corvane::invocation {
class HitlSinkHolder;
}
namespace corvane::serve {
class PendingApprovals;
}
namespace corvane::serve::approvals {
class ApprovalSurfaces;
}

namespace corvane::serve::boot {

struct ApprovalTables {
  std::shared_ptr<PendingApprovals> pending;               // first: the control plane answers into it
  std::shared_ptr<approvals::ApprovalSurfaces> surfaces;  // second: turn id -> that turn's frame sink
};

// Builds two empty tables, installs the approval sink over them into the process's holder
// (only when the recorded feature flags enable approval rules, and only once per process),
// prints whether the sink is active, reused or inert, and hands both tables back either way.
ApprovalTables activate_hitl_sink();

// The same into `holder`, with human approval active or not as given.
ApprovalTables activate_hitl_sink(invocation::HitlSinkHolder& holder, bool approval_active);

}  // namespace corvane::serve::boot
