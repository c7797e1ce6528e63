/*
 * Implements the completion of a streamed call as a one-place channel shared by its two halves,
 * along with the defaults a target inherits and the filling of the target table. Sending queues
 * the outcome and closes the channel, so a receiver can collect it later; a sender that goes away
 * unsent just closes it, which ends the wait with nothing.
 */
#include "invocation/targets/target.h"

#include <fmt/format.h>

#include "invocation/targets/stub.h"
#include "core/status_line.h"

namespace corvane::invocation::targets {

CompletionSender& CompletionSender::operator=(CompletionSender&& other) noexcept {
  if (this != &other) {
    // The overwritten completion is abandoned, so its receiver has to be released first. The
    // self-check keeps a self-move from closing a channel still in use.
    if (slot_) slot_->close();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

CompletionSender::~CompletionSender() {
  if (slot_) slot_->close();
}

void CompletionSender::send(InvocationOutcome outcome) {
  // A default-constructed or moved-from sender has no channel, and sending through it does
  // nothing.
  if (!slot_) return;
  (void)slot_->try_send(std::move(outcome));
  // Closing at once is what makes a later send have no effect.
  slot_->close();
}

std::optional<InvocationOutcome> CompletionReceiver::wait() {
  if (!slot_) return std::nullopt;
  return slot_->recv();
}

std::pair<CompletionSender, CompletionReceiver> completion_channel() {
  auto slot = std::make_shared<runtime::BoundedChannel<InvocationOutcome>>(1);
  return {CompletionSender(slot), CompletionReceiver(slot)};
}

TargetStream finished_target_stream(InvocationOutcome outcome) {
  auto chunks = std::make_shared<runtime::BoundedChannel<ChunkValue>>(1);
  // Closed while empty, so a reader of the chunks meets the end straight away; the default `Task`
  // below stands for no feeding task.
  chunks->close();
  auto [sender, receiver] = completion_channel();
  // The channel's single place holds the outcome, so it can be sent before anyone waits for it.
  sender.send(std::move(outcome));
  return TargetStream{llm::StreamReceiver<ChunkValue>(std::move(chunks), runtime::Task{}), std::move(receiver)};
}

std::optional<TargetStream> InvocationTarget::stream(const Invocation&, std::stop_token) const { return std::nullopt; }

std::optional<std::string> InvocationTarget::circuit_key(const Invocation& invocation) const {
  if (traits().circuit_key == CircuitKeyForm::TargetId) return invocation.target.id;
  return std::nullopt;
}

void InvocationTarget::forget_stream(std::string_view) const {}

InvocationOutcome invocation_error_outcome(std::string_view message) {
  InvocationOutcome outcome;
  outcome.variant = OutcomeVariant::Error;
  outcome.detail = json::Value::object();
  outcome.detail["detail"] = std::string(message);
  return outcome;
}

void register_invocation_target(TargetTable& table, std::shared_ptr<const InvocationTarget> target) {
  // A null target is ignored and leaves the table as it was.
  if (!target) return;
  auto code = static_cast<std::size_t>(target->kind());
  // Checked before indexing because the array's `[]` does no bounds check.
  if (code >= kTargetKindCount) {
    log_record(LogLevel::Error, "corvane_engine::cli::invocation::l2",
               fmt::format("target of kind code {} does not fit the {}-slot target table; not registered", code,
                           kTargetKindCount));
    return;
  }
  table.slots_[code] = std::move(target);
}

TargetTable new_stub_target_table() {
  TargetTable table;
  // Relies on kind codes running from 0 to `kTargetKindCount` - 1. Registering a real target later
  // replaces the stub in its slot.
  for (std::size_t code = 0; code < kTargetKindCount; ++code) {
    register_invocation_target(table, std::make_shared<StubTarget>(static_cast<TargetKind>(code)));
  }
  return table;
}

}  // namespace corvane::invocation::targets
