#pragma once
// The questions that wait for the user's answer, keyed by request id. Whoever asks registers
// the id and waits on the returned `PendingAnswer`; the control plane resolves the id when a
// `Respond` frame arrives. One registry exists per process: boot creates it and shares it with
// the control plane, the turn driver and the human approval sink.
//
// Safe from any thread. The one mutex is held for a single map operation only; handing the
// answer over and waking the waiter happen outside it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/channel.h"

namespace corvane::serve {

// The only values a pending question can receive.
enum class ApprovalAnswer : std::uint8_t { Approve = 0, Deny = 1 };

// The user's answer text as the control plane reads it: "yes" or "approve" in any ASCII case
// approve; anything else denies.
ApprovalAnswer approval_answer_from_text(std::string_view answer);

// The waiting end of one question: single use, one answer. Dropping it (the asker gave up or
// went away) closes the question, so a later `resolve` reports the answer undelivered.
class PendingAnswer {
 public:
  using Slot = runtime::BoundedChannel<ApprovalAnswer>;

  explicit PendingAnswer(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  PendingAnswer(PendingAnswer&&) noexcept = default;
  PendingAnswer& operator=(PendingAnswer&&) = delete;
  ~PendingAnswer();

  // The answer; none when the question was closed (replaced, or given up), when `limit`
  // passed or when stop was requested first.
  std::optional<ApprovalAnswer> wait_for(std::chrono::steady_clock::duration limit, std::stop_token stop = {});

  // The question was closed (answered and taken, replaced, or given up): no answer can come.
  bool closed() const;

 private:
  std::shared_ptr<Slot> slot_;
};

class PendingApprovals {
 public:
  // Registers `request_id` and returns the end to wait on. A question already registered
  // under the id is replaced: its waiter sees the question closed.
  PendingAnswer register_request(std::string_view request_id);

  // Removes the id's entry and hands it the answer. True only when there was an entry and its
  // waiter was still there to take the answer.
  bool resolve(std::string_view request_id, ApprovalAnswer answer);

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  // Guarded by mutex_: the sending ends of the waiting questions.
  std::unordered_map<std::string, std::shared_ptr<PendingAnswer::Slot>> pending_;
};

}  // namespace corvane::serve
