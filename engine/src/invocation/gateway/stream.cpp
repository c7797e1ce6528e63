// `GlobalGateway::invoke_stream`: the streaming road. The gates run once on the caller's
// thread; then one relay task per stream pulls the target's chunks, redacts registered
// secrets in their text as they pass (`StreamScanner`), forwards them one by one, and once
// the target has completed runs the output stage and sends the outcome as the last item.
//
// The relay is the feeder task of the caller's `GatewayStream`: a consumer that drops the
// stream stops the relaying, and the relay still closes the target's stream, flushes its
// scanner, awaits the target's completion and journals the outcome before it ends.

#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "invocation/gateway/bypass_guard.h"
#include "invocation/gateway/gateway.h"
#include "invocation/gateway/stream_scan.h"
#include "invocation/trace.h"
#include "secrets/secret_matcher.h"
#include "secrets/session_scope.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "runtime/spawn.h"

namespace corvane::invocation::gateway {
namespace {

using ItemChannel = runtime::BoundedChannel<StreamItem>;

constexpr std::string_view kStreamLogTarget = "corvane_engine::cli::invocation::gateway::stream";
inline constexpr std::string_view kFinalizerDropped = "stream finalizer dropped";

}  // namespace

// Everything the relay owns for one stream. Outside the anonymous namespace: the gateway's
// relay class, which has external linkage, holds one.
struct RelayState {
  std::shared_ptr<GlobalGateway> gateway;
  Invocation invocation;
  std::vector<Verdict> verdicts;
  GatewayClock::time_point started;
  // The automaton over the session's secrets; null when there are none.
  std::shared_ptr<const corvane::secrets::SecretMatcher> secrets;
  targets::TargetStream stream;
  bool buffered = false;
};

namespace {

// Tells the target, however `invoke_stream` ends, that the invocation's stream is over.
class ForgetStreamOnExit {
 public:
  ForgetStreamOnExit(std::shared_ptr<const targets::InvocationTarget> target, std::string invocation_id)
      : target_(std::move(target)), invocation_id_(std::move(invocation_id)) {}
  ~ForgetStreamOnExit() {
    if (target_) target_->forget_stream(invocation_id_);
  }
  ForgetStreamOnExit(const ForgetStreamOnExit&) = delete;
  ForgetStreamOnExit& operator=(const ForgetStreamOnExit&) = delete;

 private:
  std::shared_ptr<const targets::InvocationTarget> target_;
  std::string invocation_id_;
};

// The stream of an invocation that ended before any relay: only its outcome.
GatewayStream finished_stream(std::shared_ptr<ItemChannel> channel, InvocationOutcome outcome) {
  (void)channel->try_send(StreamFinal{std::move(outcome)});
  channel->close();
  return GatewayStream(std::move(channel), runtime::Task{});
}

}  // namespace

// Owns all relay state of one stream and runs on its own thread, so it holds no lock; the
// gateway's slots (chain, plugin table, verdict sink) are read through their own locks.
class GlobalGateway::StreamRelay {
 public:
  StreamRelay(RelayState state, ItemChannel& sink, std::stop_token stop)
      : state_(std::move(state)),
        shape_(state_.stream.shape ? *state_.stream.shape : *targets::chat_chunk_shape()),
        sink_(sink),
        stop_(std::move(stop)),
        scan_enabled_(state_.secrets != nullptr && !state_.buffered),
        scanner_(state_.secrets) {}

  void run() {
    relay_chunks();
    // The consumer may be gone and the target still producing: closing its stream stops its
    // producer, which then completes.
    state_.stream.chunks.close();
    if (scan_enabled_ && !flushed_) {
      ScanOutput tail = scanner_.push(true);
      span_count_ += tail.hits.size();
      if (!tail.text.empty()) (void)send(StreamChunk{shape_.text_chunk(carried_, std::move(tail.text))});
    }
    if (span_count_ > 0) {
      state_.gateway->verdict_sink()->record(state_.invocation.invocation_id,
                                             Verdict{"floor:secret-redact", policy::kTextCheckTier, GuardAction::Redact,
                                                     fmt::format("{} stream spans", span_count_)});
    }
    InvocationOutcome target_result = state_.stream.completion.wait().value_or(
        targets::invocation_error_outcome(kFinalizerDropped));
    InvocationOutcome outcome = [&] {
      TraceScope trace(TraceContext{state_.invocation.trace_id, std::nullopt, state_.invocation.principal.thread_id});
      return state_.gateway->run_output_stage(state_.invocation, std::move(target_result), std::move(state_.verdicts),
                                              state_.started);
    }();
    if (state_.buffered) {
      if (outcome.detail.is_object()) outcome.detail["buffered"] = true;
      if (outcome.variant == OutcomeVariant::Ok) (void)send(StreamChunk{outcome.result});
    }
    (void)send(StreamFinal{std::move(outcome)});
  }

 private:
  bool send(StreamItem item) {
    if (consumer_gone_) return false;
    if (!sink_.send(std::move(item), stop_)) consumer_gone_ = true;
    return !consumer_gone_;
  }

  void relay_chunks() {
    while (!consumer_gone_) {
      std::optional<targets::ChunkValue> chunk = state_.stream.chunks.recv(stop_);
      if (!chunk) {
        if (stop_.stop_requested()) consumer_gone_ = true;
        return;
      }
      if (state_.buffered) continue;
      // Only the scanner makes chunks of its own, so only it needs what they repeat; a stream
      // with no secrets to scan for leaves its chunks untouched on this thread.
      if (scan_enabled_) {
        shape_.carry(*chunk, carried_);
        scan_chunk(*chunk);
      }
      (void)send(StreamChunk{std::move(*chunk)});
    }
  }

  void scan_chunk(targets::ChunkValue& chunk) {
    const bool done = shape_.is_last(chunk);
    if (std::string* content = shape_.text_of(chunk)) {
      if (scanner_.release_clean(*content)) {
        if (done) flushed_ = true;
        return;
      }
      scanner_.append(*content);
      ScanOutput out = scanner_.push(false);
      span_count_ += out.hits.size();
      if (done) {
        ScanOutput tail = scanner_.push(true);
        span_count_ += tail.hits.size();
        flushed_ = true;
        out.text += tail.text;
      }
      *content = std::move(out.text);
      return;
    }
    if (done) {
      ScanOutput tail = scanner_.push(true);
      span_count_ += tail.hits.size();
      flushed_ = true;
      if (!tail.text.empty()) (void)send(StreamChunk{shape_.text_chunk(carried_, std::move(tail.text))});
    }
  }

  RelayState state_;
  const targets::ChunkShape& shape_;  // held by state_.stream (or the shared chat shape)
  ItemChannel& sink_;
  std::stop_token stop_;
  const bool scan_enabled_;
  StreamScanner scanner_;
  targets::ChunkValue carried_;  // what a chunk of withheld text repeats, as the shape keeps it
  bool flushed_ = false;
  bool consumer_gone_ = false;
  std::uint64_t span_count_ = 0;
};

GatewayStream GlobalGateway::invoke_stream(Invocation arriving) {
  auto channel = std::make_shared<ItemChannel>(kStreamChannelCapacity);
  Passage passage{std::move(arriving), monotonic_now(), {}};
  const auto chain = evaluator_chain();
  // However the call ends, the target hears that this invocation's stream is over.
  ForgetStreamOnExit forget(targets_.slot(passage.invocation.kind), passage.invocation.invocation_id);

  GateAnswer gates = pass_entry_gates(passage, *chain, {});
  if (auto* ended = std::get_if<InvocationOutcome>(&gates)) return finished_stream(channel, std::move(*ended));
  const targets::InvocationTarget& target = *std::get<0>(gates);
  Invocation& invocation = passage.invocation;
  std::vector<Verdict>& verdicts = passage.verdicts;
  const auto started = passage.started;

  std::optional<targets::TargetStream> stream =
      with_bypass_scope(invocation.kind, [&] { return call_target_stream(target, invocation, {}); });
  if (!stream) {
    InvocationOutcome answer = with_bypass_scope(invocation.kind, [&] { return call_target(target, invocation, {}); });
    InvocationOutcome outcome = run_output_stage(invocation, std::move(answer), std::move(verdicts), started);
    if (outcome.variant == OutcomeVariant::Ok) (void)channel->try_send(StreamChunk{outcome.result});
    return finished_stream(channel, std::move(outcome));
  }

  bool buffered = chain->judges_whole_output(invocation);
  std::shared_ptr<const corvane::secrets::SecretMatcher> secrets;
  if (auto scope = corvane::secrets::current_scope_secrets()) {
    if (!(*scope)->empty()) secrets = corvane::secrets::secret_matcher_for(*scope);
  } else {
    // Without the list nothing could be redacted in flight; hold the reply back instead and
    // let the output stage's redaction judge the whole of it.
    log_warn(kStreamLogTarget, fmt::format("stream buffered: {}", scope.error().display()));
    buffered = true;
  }
  auto shared_state = std::make_shared<RelayState>(RelayState{shared_from_this(), std::move(invocation),
                                                              std::move(verdicts), started, std::move(secrets),
                                                              std::move(*stream), buffered});
  try {
    auto relay = runtime::spawn("gateway-stream-relay", runtime::TaskContext{},
                                [shared_state, channel](std::stop_token stop) {
                                  StreamRelay(std::move(*shared_state), *channel, std::move(stop)).run();
                                  channel->close();
                                });
    return GatewayStream(channel, std::move(relay));
  } catch (const std::system_error& error) {
    RelayState& kept = *shared_state;
    kept.stream.chunks.close();
    InvocationOutcome answer =
        targets::invocation_error_outcome(fmt::format("could not start the stream relay: {}", error.what()));
    return finished_stream(channel, run_output_stage(kept.invocation, std::move(answer), std::move(kept.verdicts),
                                                     kept.started));
  }
}

}  // namespace corvane::invocation::gateway
