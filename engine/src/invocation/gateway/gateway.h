#pragma once
// `GlobalGateway`: the door through which every tool call and nearly every model call of the
// engine passes; the model calls that go straight to their client, and why, are listed in
// this folder's front page (invocation/gateway/README.md). A caller builds an `Invocation` and calls `invoke` (or `invoke_stream` for
// a reply it wants piece by piece); both never fail: every refusal, error, open circuit and
// suspension comes back as an `InvocationOutcome`.
//
// `invoke` runs, in this order and on the caller's thread: the input stage of the evaluator
// chain, the entry plugins, the target lookup, the circuit breaker's admission, the target
// call under a fresh span and the bypass guard, the breaker's bookkeeping, the output stage
// (evaluator chain, exit plugins, recording in the journal) and the journal's span event.
// Every early end goes straight to recording. `invoke_stream` (gateway/stream.cpp) passes the
// same entry gates in the same order and the same recording, then relays the target's chunks
// with registered secrets redacted in flight; it has no breaker and no span event.
//
// One gateway serves the process (gateway/global_gateway.h); it is built once and shared by
// every thread. The evaluator chain and the plugin table are immutable snapshots, each in a
// slot whose lock is held only to copy or swap the pointer, and are replaced whole when a
// configuration is applied; an invocation keeps the snapshot it took for a stage. The
// verdict sink is set by the builder before the gateway is shared. The journal is borrowed
// and must outlive the gateway.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "invocation/gateway/breaker.h"
#include "invocation/chain/evaluator_chain.h"
#include "invocation/chain/verdict_sink.h"
#include "invocation/invocation.h"
#include "invocation/targets/target.h"
#include "invocation/outcome.h"
#include "invocation/plugins/plugin_table.h"
#include "llm/stream_receiver.h"
#include "core/process_slot.h"

namespace corvane::invocation::journal {
class InvocationJournal;
}

namespace corvane::invocation::gateway {

using GatewayClock = std::chrono::steady_clock;

// One item of a streamed invocation: a chunk in the target's chunk shape, or the outcome,
// which is always the last item.
struct StreamChunk {
  targets::ChunkValue value;
};
struct StreamFinal {
  InvocationOutcome outcome;
};
using StreamItem = std::variant<StreamChunk, StreamFinal>;

// Streamed invocations deliver through a channel of this many items.
inline constexpr std::size_t kStreamChannelCapacity = 64;

// The receiving end of a streamed invocation. It owns the relay task: dropping it stops the
// relay from relaying and waits while the relay closes the target's stream, runs the output
// stage and journals the outcome (the target is told to stop first, so this is short).
using GatewayStream = llm::StreamReceiver<StreamItem>;

class GlobalGateway : public std::enable_shared_from_this<GlobalGateway> {
 public:
  // A gateway over `chain` and `targets` with an empty circuit breaker, the empty plugin
  // table and the discarding verdict sink; it journals to `journal`.
  static std::shared_ptr<GlobalGateway> create(std::shared_ptr<const chain::EvaluatorChain> chain,
                                               targets::TargetTable targets, journal::InvocationJournal& journal);
  // The same, journaling to the process-wide journal.
  static std::shared_ptr<GlobalGateway> create(std::shared_ptr<const chain::EvaluatorChain> chain,
                                               targets::TargetTable targets);

  GlobalGateway(const GlobalGateway&) = delete;
  GlobalGateway& operator=(const GlobalGateway&) = delete;

  // Runs one invocation through every gate and its target. `stop` is handed to the target
  // and the plugins; the gateway itself sets no deadline.
  InvocationOutcome invoke(Invocation invocation, std::stop_token stop = {});

  // Runs the gates once and returns the stream at once: zero or more chunks, then exactly one
  // final outcome. No circuit breaker and no span event on this road.
  GatewayStream invoke_stream(Invocation invocation);

  std::shared_ptr<const chain::EvaluatorChain> evaluator_chain() const;
  void set_evaluator_chain(std::shared_ptr<const chain::EvaluatorChain> chain);
  // Rebuilds the chain from the configuration's `gatewayPolicies` domain (null when absent),
  // keeping the guardrails its `selections` name, and swaps it in. Invocations already past
  // a stage keep the chain they took.
  void apply_gateway_policies(const json::Value& gateway_policies, const json::Value& selections);
  std::shared_ptr<const plugins::PluginTable> plugin_table() const;
  void set_plugin_table(std::shared_ptr<const plugins::PluginTable> table);
  std::shared_ptr<chain::VerdictSink> verdict_sink() const;
  // Set once by the builder before the gateway is shared.
  void set_verdict_sink(std::shared_ptr<chain::VerdictSink> sink);

  CircuitBreaker& breaker() { return breaker_; }
  const targets::TargetTable& targets() const { return targets_; }
  journal::InvocationJournal& journal() const { return journal_; }

 private:
  GlobalGateway(std::shared_ptr<const chain::EvaluatorChain> chain, targets::TargetTable targets,
                journal::InvocationJournal& journal);

  // ---- the stage sequence both roads share (gateway.cpp, output_stage.cpp) ----

  // One invocation on its way through the gates, as both roads carry it from stage to stage.
  struct Passage {
    Invocation invocation;
    GatewayClock::time_point started;
    std::vector<Verdict> verdicts;
    std::uint64_t pre_us = 0;  // entry to the end of the input stage
  };
  // What the entry gates answer: the target to call, or the recorded outcome of an early end.
  using GateAnswer = std::variant<std::shared_ptr<const targets::InvocationTarget>, InvocationOutcome>;

  // The input stage over `chain`, the entry plugins and the target lookup, in this order;
  // every early end (input block, plugin deny or suspend, no target) is recorded here.
  GateAnswer pass_entry_gates(Passage& passage, const chain::EvaluatorChain& chain, std::stop_token stop);
  // The input stage over the invocation's payload (which the chain may rewrite).
  chain::StageResult run_input_stage(Invocation& invocation, const chain::EvaluatorChain& chain);
  // The entry plugins; an outcome when they refuse or suspend the call.
  std::optional<InvocationOutcome> run_entry_plugins(Passage& passage, std::stop_token stop);

  // The target's call and stream call. A target is outside code: whatever it throws becomes
  // its Error outcome (for a stream, a finished stream that completes with it).
  static InvocationOutcome call_target(const targets::InvocationTarget& target, const Invocation& invocation,
                                       std::stop_token stop);
  static std::optional<targets::TargetStream> call_target_stream(const targets::InvocationTarget& target,
                                                                 const Invocation& invocation, std::stop_token stop);

  // The recording step every outcome passes exactly once: wall time since `started`, the
  // session's secrets redacted in the detail, the journal's invocation event and the
  // metering verdict handed to the verdict sink.
  InvocationOutcome record_outcome(const Invocation& invocation, InvocationOutcome outcome,
                                   GatewayClock::time_point started);
  InvocationOutcome deny_outcome(const Invocation& invocation, std::vector<Verdict> verdicts, Denial denial,
                                 GatewayClock::time_point started);
  InvocationOutcome suspended_outcome(const Invocation& invocation, std::vector<Verdict> verdicts,
                                      const plugins::PluginSuspension& suspension, GatewayClock::time_point started);
  // The denial of an input or output stage that blocked.
  static Denial denial_of(chain::StageBlock& block);
  InvocationOutcome missing_target_outcome(const Invocation& invocation, std::vector<Verdict> verdicts,
                                           GatewayClock::time_point started);
  InvocationOutcome circuit_open_outcome(const Invocation& invocation, std::vector<Verdict> verdicts,
                                         std::string_view key, std::uint64_t retry_after_ms,
                                         GatewayClock::time_point started);
  // The output stage of an invocation whose target answered `target_result`: the output
  // chain over the result, the exit plugins, then `record_outcome`.
  InvocationOutcome run_output_stage(const Invocation& invocation, InvocationOutcome target_result,
                                     std::vector<Verdict> verdicts, GatewayClock::time_point started,
                                     std::stop_token stop = {});

  // The relay task of one streamed invocation (gateway/stream.cpp).
  class StreamRelay;

  // Set at construction, then read-only (the breaker guards itself, the journal is borrowed).
  CircuitBreaker breaker_;
  const targets::TargetTable targets_;
  journal::InvocationJournal& journal_;

  // Replaced whole, each under its own slot's lock held only to copy or swap the pointer.
  ProcessSlot<const chain::EvaluatorChain> chain_;
  ProcessSlot<const plugins::PluginTable> plugins_;
  ProcessSlot<chain::VerdictSink> verdict_sink_;
};

// The entry event of `invocation`: its principal as caller, its target and operation, its
// payload and provenance as intent, its grants as context.
plugins::PluginEvent entry_plugin_event(const Invocation& invocation);
// The exit event: the entry event with attach point exit, carrying `result`.
plugins::PluginEvent exit_plugin_event(const Invocation& invocation, json::Value result);

// Whole units of a duration that may not run backwards (a negative one counts as 0).
std::uint64_t elapsed_micros(GatewayClock::time_point from, GatewayClock::time_point to);
std::uint64_t elapsed_millis(GatewayClock::time_point from, GatewayClock::time_point to);

}  // namespace corvane::invocation::gateway
