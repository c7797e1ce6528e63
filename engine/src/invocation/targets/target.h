#pragma once
// The second-level targets behind the gateway: one `InvocationTarget` per `TargetKind` does
// the actual work of that kind of call (a model call, a worker run, an MCP tool call, ...).
// The gateway keeps them in a twelve-slot `TargetTable`, filled once before the gateway is
// built and never changed afterwards. The interface lives here and each
// kind's `TargetTraits` one layer down (invocation/target_traits.h); each implementation lives with the area whose work it calls (the model target in
// routing/, MCP in mcp/, cell and connector in cells/, search in research/; worker,
// sub-agent, artifact, hop and stub here, as the default gateway builds them), and boot
// fills the table (serve/boot/gateway_phase.cpp).
//
// A target never fails: refusals, errors, time-outs and resource limits are outcome variants
// (usually `invocation_error_outcome`). Targets are shared by every invocation task, so every
// operation must be safe to run concurrently on one target.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "invocation/invocation.h"
#include "invocation/targets/chunk_shape.h"
#include "invocation/target_traits.h"
#include "invocation/kinds.h"
#include "invocation/outcome.h"
#include "core/json.h"
#include "llm/stream_receiver.h"
#include "runtime/channel.h"

namespace corvane::invocation::targets {

struct TargetReadiness {
  enum class State : std::uint8_t { Ready, Degraded, Unavailable };

  State state = State::Ready;
  std::string reason;  // empty for Ready

  static TargetReadiness ready() { return {}; }
  static TargetReadiness degraded(std::string reason) { return {State::Degraded, std::move(reason)}; }
  static TargetReadiness unavailable(std::string reason) { return {State::Unavailable, std::move(reason)}; }

  bool operator==(const TargetReadiness&) const = default;
};

// The sending half of a target's one-shot completion: the final outcome of a streamed call.
// Sending more than once keeps the first; destroying the sender without sending tells the
// receiver that no outcome will come. Owned by one holder; movable between threads.
class CompletionSender {
 public:
  CompletionSender() = default;
  CompletionSender(CompletionSender&&) noexcept = default;
  CompletionSender& operator=(CompletionSender&& other) noexcept;
  CompletionSender(const CompletionSender&) = delete;
  CompletionSender& operator=(const CompletionSender&) = delete;
  ~CompletionSender();

  void send(InvocationOutcome outcome);

 private:
  friend std::pair<CompletionSender, class CompletionReceiver> completion_channel();
  explicit CompletionSender(std::shared_ptr<runtime::BoundedChannel<InvocationOutcome>> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<runtime::BoundedChannel<InvocationOutcome>> slot_;
};

class CompletionReceiver {
 public:
  CompletionReceiver() = default;

  // Waits for the outcome; none when the sender went away without sending.
  std::optional<InvocationOutcome> wait();

 private:
  friend std::pair<CompletionSender, CompletionReceiver> completion_channel();
  explicit CompletionReceiver(std::shared_ptr<runtime::BoundedChannel<InvocationOutcome>> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<runtime::BoundedChannel<InvocationOutcome>> slot_;
};

std::pair<CompletionSender, CompletionReceiver> completion_channel();

// Targets stream through channels of this many chunks.
inline constexpr std::size_t kTargetChunkCapacity = 64;

// What a streaming target answers: its chunks in its own chunk shape, ending after the last
// one, the call's final outcome, and the shape, through which the gateway reads the chunks
// (the chat chunk unless the target names another). Dropping `chunks` stops and joins the
// task that feeds them; the target then still completes.
struct TargetStream {
  llm::StreamReceiver<ChunkValue> chunks;
  CompletionReceiver completion;
  std::shared_ptr<const ChunkShape> shape = chat_chunk_shape();
};

// A stream without chunks whose completion already holds `outcome`: how a target answers a
// stream call that failed before any output.
TargetStream finished_target_stream(InvocationOutcome outcome);

class InvocationTarget {
 public:
  virtual ~InvocationTarget() = default;

  virtual TargetKind kind() const = 0;
  // Runs one call. `invocation` is borrowed for the call; `stop` fires when the caller gives
  // up, and a target that honours it answers as it sees fit (usually Timeout or Error).
  virtual InvocationOutcome invoke(const Invocation& invocation, std::stop_token stop) const = 0;
  virtual TargetReadiness readiness() const = 0;
  // A streamed call; none (the default) when this target does not stream, and the gateway
  // falls back to `invoke`.
  virtual std::optional<TargetStream> stream(const Invocation& invocation, std::stop_token stop) const;
  // The traits of this target's kind.
  const TargetTraits& traits() const { return traits_of(kind()); }
  // The circuit this call belongs to; none keeps the breaker out of it. The default follows
  // the kind's circuit key form: the target id for `TargetId`, none otherwise (a `PerCall`
  // target answers itself).
  virtual std::optional<std::string> circuit_key(const Invocation& invocation) const;
  // Called by the gateway when a streamed invocation is over, however it ended, so that a
  // target holding per-invocation stream state (a registered stream handle) releases it.
  virtual void forget_stream(std::string_view invocation_id) const;
};

// The Error outcome of a target: result null, detail {"detail": message}, nothing consumed.
InvocationOutcome invocation_error_outcome(std::string_view message);

// Twelve slots indexed by kind code; an empty slot means no target for that kind.
class TargetTable {
 public:
  const std::shared_ptr<const InvocationTarget>& slot(TargetKind kind) const {
    return slots_[static_cast<std::size_t>(kind)];
  }

 private:
  friend void register_invocation_target(TargetTable& table, std::shared_ptr<const InvocationTarget> target);
  std::array<std::shared_ptr<const InvocationTarget>, kTargetKindCount> slots_;
};

// Stores `target` in the slot of its kind, releasing the previous occupant. A kind code
// outside the table is a programming error: logged, and the target is not stored.
void register_invocation_target(TargetTable& table, std::shared_ptr<const InvocationTarget> target);

// A refusing `StubTarget` in every slot.
TargetTable new_stub_target_table();

}  // namespace corvane::invocation::targets
