// Overhead of the gateway itself: one `invoke` through the default chain to a target that
// does nothing, and the relay cost per chunk of `invoke_stream`, with and without a secret
// to scan for.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "invocation/chain/evaluator_chain.h"
#include "invocation/gateway/gateway.h"
#include "invocation/journal/invocation_journal.h"
#include "invocation/gateway/plugin_table_build.h"
#include "published_config/config_document.h"
#include "invocation/targets/target.h"
#include "invocation/trace.h"
#include "secrets/session_scope.h"
#include "core/seams.h"

namespace {

using namespace corvane;
using namespace corvane::invocation;

// ChunkTarget and the two-hop baseline both send this many chunks per stream, so the cost of
// setting a stream up is spread equally in their per-chunk figures.
constexpr int kChunksPerStream = 1000;

// The empty outcome comes back at once, which leaves the gateway's own work as what the invoke
// benchmarks time. Its kind is the one their invocations name.
class NoopTarget final : public targets::InvocationTarget {
 public:
  TargetKind kind() const override { return TargetKind::Hop; }
  InvocationOutcome invoke(const Invocation&, std::stop_token) const override { return {}; }
  targets::TargetReadiness readiness() const override { return targets::TargetReadiness::ready(); }
};

class ChunkTarget final : public targets::InvocationTarget {
 public:
  TargetKind kind() const override { return TargetKind::Model; }
  InvocationOutcome invoke(const Invocation&, std::stop_token) const override { return {}; }
  targets::TargetReadiness readiness() const override { return targets::TargetReadiness::ready(); }
  // The reply has two parts: chunks from a producer thread, and one final outcome over the
  // completion channel. The sender moves into the producer, whose lambda is `mutable` so that it
  // can send from it; the receiver goes back to the caller beside the chunks.
  std::optional<targets::TargetStream> stream(const Invocation&, std::stop_token) const override {
    auto [sender, receiver] = targets::completion_channel();
    auto chunks = llm::start_stream<targets::ChunkValue>(
        "bench-chunks", targets::kTargetChunkCapacity,
        [sender = std::move(sender)](runtime::BoundedChannel<targets::ChunkValue>& out, std::stop_token stop) mutable {
          json::Value chunk = {{"model", "m"}, {"message", {{"role", "assistant"}, {"content", "some reply text "}}},
                               {"done", false}};
          // The same chunk is sent on every turn, so it is passed without a move, which could
          // leave nothing for the next send.
          for (int i = 0; i < kChunksPerStream; ++i) {
            if (!out.send(chunk, stop)) break;
          }
          // This also runs after a refused send has broken the loop, so a stopped stream still
          // reports an outcome.
          sender.send(InvocationOutcome{});
        });
    return targets::TargetStream{std::move(*chunks), std::move(receiver)};
  }
};

// Removed after the journal that writes into it has stopped (members go in reverse order).
struct BenchDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("corvane-gateway-bench-" + uuid_v4());
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

struct BenchGateway {
  BenchDir dir;
  // The callback reads `dir` through `this`, so `dir` has to be declared first and the object has
  // to stay where it was built.
  journal::InvocationJournal journal{journal::JournalOptions{[this] { return dir.path; }}};
  std::shared_ptr<invocation::gateway::GlobalGateway> gateway;

  BenchGateway() {
    targets::TargetTable table;
    targets::register_invocation_target(table, std::make_shared<NoopTarget>());
    targets::register_invocation_target(table, std::make_shared<ChunkTarget>());
    // Both targets must be in the table by now, because it is moved away here. On the left
    // `gateway` is the member; before `::` the lookup skips variables and finds the namespace.
    gateway = gateway::GlobalGateway::create(chain::build_evaluator_chain({}), std::move(table), journal);
  }
};

void BM_InvokeNoopTarget(benchmark::State& state) {
  BenchGateway bench;
  for (auto _ : state) {
    // `invoke` consumes the invocation, so each iteration builds a new one and the figure includes
    // building it.
    Invocation invocation = Invocation::create(Principal{"bench", "cli"}, TargetKind::Hop, TargetRef{"agent:b", "task"},
                                               json::Value::object());
    benchmark::DoNotOptimize(bench.gateway->invoke(std::move(invocation)));
  }
}
BENCHMARK(BM_InvokeNoopTarget);

// The same invoke with one synchronous built-in on the path (trace-propagate at entry): the
// cost of building the event, running the plugin, journalling the run and installing the
// enriched headers. Compare with BM_InvokeNoopTarget.
void BM_InvokeWithTracePropagatePlugin(benchmark::State& state) {
  BenchGateway bench;
  published_config::ResolvedConfig config;
  config.plugins = json::Value::array({json::Value{
      {"publicId", "trace"},
      {"attachPoint", "entry"},
      {"mode", "sync"},
      {"capabilities", {"enrich"}},
      {"target", {{"kind", "builtin"}, {"module", "builtin:trace-propagate-v1"}}}}});
  // The table is built and installed before the timed loop, so reading the config is not part of
  // the figure.
  bench.gateway->set_plugin_table(gateway::plugin_table_from_config(config));
  for (auto _ : state) {
    Invocation invocation = Invocation::create(Principal{"bench", "cli"}, TargetKind::Hop, TargetRef{"agent:b", "task"},
                                               json::Value::object());
    benchmark::DoNotOptimize(bench.gateway->invoke(std::move(invocation)));
  }
}
BENCHMARK(BM_InvokeWithTracePropagatePlugin);

void BM_InvokeStreamPerChunk(benchmark::State& state) {
  BenchGateway bench;
  const bool with_secret = state.range(0) != 0;
  // The two variants run under different trace contexts, and the scope is already open when the
  // secret is registered.
  TraceScope scope(TraceContext{"trc_bench", std::nullopt, with_secret ? "bench-secret" : "bench-plain"});
  // The value does not occur in the chunk text, so this variant shows what looking for a secret
  // costs when there is no match.
  if (with_secret) secrets::register_scoped_secret("bench", "sk-bench-not-in-the-text-0123456789");
  std::int64_t chunks = 0;
  for (auto _ : state) {
    Invocation invocation = Invocation::create(Principal{"bench", "cli"}, TargetKind::Model,
                                               TargetRef{"role:agent", "infer"}, json::Value::object());
    invocation::gateway::GatewayStream stream = bench.gateway->invoke_stream(std::move(invocation));
    // The stream is read to its end before the next iteration starts. Items of other kinds are
    // taken off it too, but only chunks count.
    while (auto item = stream.recv()) {
      if (std::holds_alternative<invocation::gateway::StreamChunk>(*item)) ++chunks;
    }
  }
  // Counting chunks as items makes the reported rate per chunk: 5 iterations of 1000 chunks give
  // 5000 items.
  state.SetItemsProcessed(chunks);
}
// Argument 0 is the plain run and 1 the run with a secret. Much of the work happens on other
// threads, so CPU time is taken for the whole process; the benchmark thread's time alone would
// miss it.
BENCHMARK(BM_InvokeStreamPerChunk)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The floor under the per-chunk figure: the same two channel hops and three threads, with
// nothing but moving the chunk in between.
void BM_TwoHopChannelBaselinePerChunk(benchmark::State& state) {
  // Same content as ChunkTarget's chunk, so the two figures compare. It is built outside the loop
  // because the source thread uses it by reference.
  json::Value chunk = {{"model", "m"}, {"message", {{"role", "assistant"}, {"content", "some reply text "}}},
                       {"done", false}};
  std::int64_t chunks = 0;
  for (auto _ : state) {
    auto first = llm::start_stream<json::Value>(
        "bench-source", targets::kTargetChunkCapacity, [&](runtime::BoundedChannel<json::Value>& out, std::stop_token stop) {
          for (int i = 0; i < kChunksPerStream; ++i) {
            if (!out.send(chunk, stop)) break;
          }
        });
    // The relay reads `first` by reference, so `first` is declared earlier and is destroyed after
    // `second`.
    auto second = llm::start_stream<json::Value>(
        "bench-relay", invocation::gateway::kStreamChannelCapacity,
        [&](runtime::BoundedChannel<json::Value>& out, std::stop_token stop) {
          while (auto item = first->recv(stop)) {
            // The relay owns the item it received and can move it on, while the source has to keep
            // its chunk for the next send.
            if (!out.send(std::move(*item), stop)) break;
          }
        });
    while (second->recv()) ++chunks;
  }
  state.SetItemsProcessed(chunks);
}
BENCHMARK(BM_TwoHopChannelBaselinePerChunk)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
