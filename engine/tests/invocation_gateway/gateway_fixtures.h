/*
 * Connects a real GlobalGateway to parts whose answers the test writes itself. A test registers a
 * ScriptedTarget in the fixture's table, gives build() a chain made by scripted_chain, and
 * afterwards reads the results from the journal, the CapturingSink or an EventLog. The scripted
 * parts are called through const interfaces and may be called from several threads, hence the
 * mutable atomic counters and the locks. They hold the EventLog by raw pointer, so the log must
 * outlive them.
 */
#pragma once
// Builders shared by the gateway tests: scripted targets, evaluators and plugin tables that
// write what they see into one ordered log, a journal of the test's own, a capturing verdict
// sink and a streaming target fed by a script.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "invocation/chain/evaluator_chain.h"
#include "invocation/gateway/gateway.h"
#include "invocation/journal/invocation_journal.h"
#include "invocation/targets/target.h"
#include "invocation/plugins/plugin_table.h"
#include "support/temp_dir.h"

namespace corvane::invocation::testing {

// What happened, in order, across every scripted part.
class EventLog {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Returns a copy taken under the lock, so a test can walk it while other threads still add
  // events.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

inline Invocation make_invocation(TargetKind kind = TargetKind::Worker, std::string thread = "thread-1",
                                  std::string target = "w:echo", std::string operation = "run",
                                  json::Value payload = json::Value::object()) {
  return Invocation::create(Principal{std::move(thread), "cli"}, kind,
                            TargetRef{std::move(target), std::move(operation)}, std::move(payload));
}

// The variant is left untouched, so this relies on a new InvocationOutcome standing for success.
inline InvocationOutcome ok_outcome(json::Value result, json::Value detail = json::Value()) {
  InvocationOutcome outcome;
  outcome.result = std::move(result);
  outcome.detail = std::move(detail);
  return outcome;
}

using InvokeFn = std::function<InvocationOutcome(const Invocation&, std::stop_token)>;
using StreamFn = std::function<std::optional<targets::TargetStream>(const Invocation&)>;

class ScriptedTarget final : public targets::InvocationTarget {
 public:
  ScriptedTarget(TargetKind kind, InvokeFn on_invoke, EventLog* log = nullptr)
      : kind_(kind), on_invoke_(std::move(on_invoke)), log_(log) {}

  TargetKind kind() const override { return kind_; }
  // The call is counted and logged before the script runs, so the script already finds itself in
  // both. The log may be null.
  InvocationOutcome invoke(const Invocation& invocation, std::stop_token stop) const override {
    invoke_calls.fetch_add(1);
    if (log_) log_->add("target");
    return on_invoke_(invocation, std::move(stop));
  }
  targets::TargetReadiness readiness() const override { return targets::TargetReadiness::ready(); }
  // Without an on_stream script the target reports that it has no stream. Neither the counter nor
  // the log records a request for one.
  std::optional<targets::TargetStream> stream(const Invocation& invocation, std::stop_token) const override {
    if (!on_stream) return std::nullopt;
    return on_stream(invocation);
  }
  // Asking is counted even when `key` is empty, so a test can check whether the gateway asked at
  // all.
  std::optional<std::string> circuit_key(const Invocation&) const override {
    circuit_asks.fetch_add(1);
    return key;
  }
  void forget_stream(std::string_view invocation_id) const override {
    if (on_forget) on_forget(invocation_id);
  }

  // These hooks are plain fields without a lock, so set them before the gateway can call the
  // target.
  StreamFn on_stream;
  std::optional<std::string> key;
  std::function<void(std::string_view)> on_forget;
  mutable std::atomic<int> invoke_calls{0};
  mutable std::atomic<int> circuit_asks{0};

 private:
  TargetKind kind_;
  InvokeFn on_invoke_;
  EventLog* log_;
};

using EvaluateFn = std::function<EvaluationResult(EvalContext&)>;

class ScriptedEvaluator final : public ChainEvaluator {
 public:
  explicit ScriptedEvaluator(EvaluateFn fn) : fn_(std::move(fn)) {}
  std::string_view id() const override { return "test:scripted"; }
  // The context is passed on as a mutable reference, so a script can change it as well as judge
  // it.
  EvaluationResult evaluate(EvalContext& context) const override { return fn_(context); }

 private:
  EvaluateFn fn_;
};

inline policy::StagePolicy test_policy(std::string id, ChainStage stage, TargetKind kind, std::uint8_t tier = 1,
                               GuardAction action = GuardAction::Flag) {
  policy::StagePolicy policy;
  policy.id = std::move(id);
  // Only a label here: scripted_chain attaches the evaluator object directly and looks nothing up
  // by this name.
  policy.evaluator = "test";
  policy.stage = stage;
  policy.classes = {kind};
  policy.tier = tier;
  policy.action = action;
  policy.fail_open = true;
  return policy;
}

// One scripted policy per (kind, stage, id, script).
struct ScriptedPolicy {
  TargetKind kind;
  ChainStage stage;
  std::string id;
  EvaluateFn script;
  std::uint8_t tier = 1;
  GuardAction action = GuardAction::Flag;  // what the policy makes of any objection
};

// A policy whose evaluator always objects, which the policy turns into a block.
inline ScriptedPolicy blocking_policy(TargetKind kind, ChainStage stage, std::string id, std::string detail) {
  // `detail` is captured by value because the script runs long after this function has returned.
  // The tier is written out only to reach the action field that follows it.
  return ScriptedPolicy{kind, stage, std::move(id),
                        [detail](EvalContext&) { return EvaluationResult(block_verdict(detail)); }, 1,
                        GuardAction::Block};
}

inline std::shared_ptr<const chain::EvaluatorChain> scripted_chain(const std::vector<ScriptedPolicy>& policies) {
  std::array<std::vector<chain::ChainEntry>, chain::kChainListCount> lists;
  for (const auto& scripted : policies) {
    auto policy = std::make_shared<const policy::StagePolicy>(test_policy(scripted.id, scripted.stage, scripted.kind, scripted.tier, scripted.action));
    auto evaluator = std::make_shared<const ScriptedEvaluator>(scripted.script);
    // The lists form a flat table with two slots for each kind, so kind 3 with stage 1 lands in
    // list 7. This needs stage values of 0 and 1 and must match the layout the chain uses for its
    // own lookups. Policies in the same slot keep the order in which they were given.
    lists[static_cast<std::size_t>(scripted.kind) * 2 + static_cast<std::size_t>(scripted.stage)].emplace_back(
        chain::PolicyEvaluator{policy, evaluator, nullptr}, false, 0, 0);
  }
  return chain::evaluator_chain_from_lists(std::move(lists));
}

// No list holds an entry, so no policy runs. build() uses this chain unless a test passes another.
inline std::shared_ptr<const chain::EvaluatorChain> empty_chain() { return scripted_chain({}); }

// Captures the verdicts handed to the sink.
class CapturingSink final : public chain::VerdictSink {
 public:
  // The id arrives as a view and is copied, since the record outlives the call.
  void record(std::string_view invocation_id, const Verdict& verdict) override {
    std::lock_guard lock(mutex_);
    recorded_.emplace_back(std::string(invocation_id), verdict);
  }
  // Returns copies of one policy's verdicts in the order they were recorded, across all
  // invocations.
  std::vector<Verdict> verdicts_of(std::string_view policy) const {
    std::lock_guard lock(mutex_);
    std::vector<Verdict> out;
    for (const auto& [id, verdict] : recorded_) {
      if (verdict.policy == policy) out.push_back(verdict);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Verdict>> recorded_;
};

// A plugin table that answers from a script and logs every call.
class ScriptedPluginTable final : public plugins::PluginTable {
 public:
  using AnswerFn = std::function<plugins::PluginAnswer(plugins::PluginEvent&)>;

  // Unlike ScriptedTarget, this class uses the log without checking it, so `log` must not be null.
  ScriptedPluginTable(plugins::AttachPoint point, AnswerFn answer, EventLog* log)
      : point_(point), answer_(std::move(answer)), log_(log) {}

  // Plugins are reported at a single attach point, whatever the resource class.
  bool has_plugins(plugins::AttachPoint point, ResourceClass) const override { return point == point_; }
  void dispatch_observe(const plugins::PluginEvent& event) const override {
    // Every point other than Exit is logged as entry.
    log_->add(event.attach_point == plugins::AttachPoint::Exit ? "observe:exit" : "observe:entry");
  }
  // The event is not const, so the answer script can rewrite it for the caller.
  plugins::PluginAnswer run_at_point(plugins::PluginEvent& event, std::stop_token) const override {
    log_->add(event.attach_point == plugins::AttachPoint::Exit ? "plugins:exit" : "plugins:entry");
    return answer_(event);
  }

 private:
  plugins::AttachPoint point_;
  AnswerFn answer_;
  EventLog* log_;
};

// A gateway with its own journal in a temporary directory.
struct GatewayFixture {
  // Declared first and so destroyed last: the directory is still there while the journal that
  // writes into it is torn down.
  corvane::testing::TempDir dir;
  // The journal asks for its path through a function, which holds its own copy of the path.
  journal::InvocationJournal journal{journal::JournalOptions{[path = dir.path()] { return path; }}};
  targets::TargetTable targets;
  std::shared_ptr<CapturingSink> sink = std::make_shared<CapturingSink>();

  std::shared_ptr<gateway::GlobalGateway> build(std::shared_ptr<const chain::EvaluatorChain> chain = empty_chain()) {
    auto gateway = gateway::GlobalGateway::create(std::move(chain), targets, journal);
    // The sink is attached before the gateway is handed out, so it is in place for the test's
    // first call.
    gateway->set_verdict_sink(sink);
    return gateway;
  }

  // Keeps the entries of one thread whose event is of the requested type, in journal order, and
  // skips the others. An empty result can therefore mean no entries or only entries of other
  // types.
  template <typename Event>
  std::vector<Event> events(std::string_view thread) const {
    std::vector<Event> out;
    for (const auto& entry : journal.thread_entries(thread)) {
      if (const auto* event = std::get_if<Event>(&entry.event)) out.push_back(*event);
    }
    return out;
  }
};

// A streaming target's side of a stream: chunks sent by `produce`, which also completes.
using ProduceFn =
    std::function<void(runtime::BoundedChannel<targets::ChunkValue>&, targets::CompletionSender&, std::stop_token)>;

// Chunks and the final outcome travel on separate channels. The producer must use both: the chunk
// channel for content and the sender for completion.
inline targets::TargetStream scripted_stream(ProduceFn produce) {
  auto [sender, receiver] = targets::completion_channel();
  // The lambda takes over the script and the sender, because the producer may still be running
  // after this function has returned. It is mutable so that the script gets a sender it can
  // modify.
  auto started = llm::start_stream<targets::ChunkValue>(
      "test-target-stream", targets::kTargetChunkCapacity,
      [produce = std::move(produce), sender = std::move(sender)](runtime::BoundedChannel<targets::ChunkValue>& chunks,
                                                                 std::stop_token stop) mutable {
        produce(chunks, sender, std::move(stop));
      });
  return targets::TargetStream{std::move(*started), std::move(receiver)};
}

// chat_chunk("hi", true) gives {"model": "m1", "message": {"role": "assistant", "content": "hi"},
// "done": true}.
inline json::Value chat_chunk(std::string content, bool done = false, std::string model = "m1") {
  json::Value chunk = json::Value::object();
  chunk["model"] = std::move(model);
  chunk["message"] = json::Value::object();
  chunk["message"]["role"] = "assistant";
  chunk["message"]["content"] = std::move(content);
  chunk["done"] = done;
  return chunk;
}

// Every item of a stream, read to its end.
inline std::vector<gateway::StreamItem> drain(gateway::GatewayStream& stream) {
  std::vector<gateway::StreamItem> items;
  while (auto item = stream.recv()) items.push_back(std::move(*item));
  return items;
}

}  // namespace corvane::invocation::testing
