/*
 * Keeps one approver pointer per thread, which a scope object swaps in and later puts back.
 */
#include "serve/turn/current_approver.h"

#include <utility>

#include "agent/approver.h"

namespace corvane::serve::turn {
namespace {

thread_local std::shared_ptr<agent::Approver> current_approver;

}  // namespace

std::shared_ptr<agent::Approver> current_turn_approver() { return current_approver; }

CurrentApproverScope::CurrentApproverScope(std::shared_ptr<agent::Approver> approver)
    : previous_(std::exchange(current_approver, std::move(approver))) {}

// Restores whatever the constructor displaced, so destroying scopes out of order would reinstate
// the wrong approver.
CurrentApproverScope::~CurrentApproverScope() { current_approver = std::move(previous_); }

}  // namespace corvane::serve::turn
