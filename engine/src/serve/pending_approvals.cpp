/*
 * Pairs each waiting question with a one-answer channel that the asker's PendingAnswer and the
 * registry's map share. Registering puts the channel in the map, and resolving takes it out, sends
 * the answer and closes it. Closing is the common signal for a replaced, abandoned or answered
 * question.
 */
#include "serve/pending_approvals.h"

#include "core/unicode_text.h"

namespace corvane::serve {

ApprovalAnswer approval_answer_from_text(std::string_view answer) {
  std::string lower = to_lower_ascii(answer);
  return lower == "yes" || lower == "approve" ? ApprovalAnswer::Approve : ApprovalAnswer::Deny;
}

// A moved-from PendingAnswer has no slot, so only the last holder closes the question.
PendingAnswer::~PendingAnswer() {
  if (slot_) slot_->close();
}

std::optional<ApprovalAnswer> PendingAnswer::wait_for(std::chrono::steady_clock::duration limit, std::stop_token stop) {
  if (!slot_) return std::nullopt;
  return slot_->recv_for(limit, std::move(stop));
}

bool PendingAnswer::closed() const { return !slot_ || slot_->is_finished(); }

PendingAnswer PendingApprovals::register_request(std::string_view request_id) {
  auto slot = std::make_shared<PendingAnswer::Slot>(1);
  std::shared_ptr<PendingAnswer::Slot> replaced;
  {
    std::lock_guard lock(mutex_);
    auto [entry, inserted] = pending_.try_emplace(std::string(request_id), slot);
    if (!inserted) replaced = std::exchange(entry->second, slot);
  }
  // Outside the lock: the replaced question's waiter wakes to a closed question.
  if (replaced) replaced->close();
  return PendingAnswer(std::move(slot));
}

bool PendingApprovals::resolve(std::string_view request_id, ApprovalAnswer answer) {
  std::shared_ptr<PendingAnswer::Slot> slot;
  {
    std::lock_guard lock(mutex_);
    auto entry = pending_.find(std::string(request_id));
    if (entry == pending_.end()) return false;
    slot = std::move(entry->second);
    // Erased under the same lock as the lookup, so of two answers racing for one id only one finds
    // the entry.
    pending_.erase(entry);
  }
  // A waiter that gave up closed its slot, so the send fails and the answer is reported lost.
  bool delivered = slot->try_send(answer);
  slot->close();
  return delivered;
}

// Includes questions whose waiter has gone: closing a slot leaves its entry in the map until the
// id is resolved.
std::size_t PendingApprovals::size() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace corvane::serve
