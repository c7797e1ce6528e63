// A role stream end to end through the model target: the gateway's stream road, the model
// target's forwarder, the routing gateway's usage pump (with its one ledger line per stream)
// and the caller's reply read from the gateway stream, over a client that produces chunks as
// fast as it can. Reported per chunk.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/seams.h"
#include "invocation/chain/evaluator_chain.h"
#include "invocation/gateway/gateway.h"
#include "invocation/journal/invocation_journal.h"
#include "invocation/gateway/model_front.h"
#include "invocation/gateway/model_stream_relay.h"
#include "routing/model_target.h"
#include "routing/routing_client.h"

namespace {

using namespace corvane;
using namespace corvane::invocation;

constexpr int kChunksPerReply = 1000;
using Clock = std::chrono::steady_clock;

class ChunkClient final : public llm::ModelClient {
 public:
  // `pace` zero: chunks as fast as the stream takes them, all of one text; otherwise one per
  // pace, each holding the time it was sent.
  explicit ChunkClient(Clock::duration pace = {}) : pace_(pace) {}

  std::string_view name() const override { return "bench"; }
  llm::ModelCaps capabilities(std::string_view) const override { return {}; }
  Result<std::vector<llm::ModelListing>> list_models(std::stop_token) const override { return {}; }
  Result<std::string> complete(std::string_view, llm::Messages, const std::optional<std::string>&, bool,
                               std::stop_token) const override {
    return std::string();
  }
  bool is_remote(std::string_view) const override { return false; }
  Result<llm::ModelStream> stream(std::string_view, llm::Messages, const std::optional<std::string>&,
                                  llm::CancelSignal) const override {
    const int count = pace_ == Clock::duration{} ? kChunksPerReply : kPacedChunksPerReply;
    return llm::start_stream<llm::StreamItem>(
        "bench-client", llm::kModelStreamCapacity,
        [pace = pace_, count](runtime::BoundedChannel<llm::StreamItem>& out, std::stop_token stop) {
          for (int i = 0; i < count; ++i) {
            bool last = i + 1 == count;
            std::string text = "some reply text ";
            if (pace != Clock::duration{}) {
              std::this_thread::sleep_for(pace);
              text = std::to_string(Clock::now().time_since_epoch().count());
            }
            if (!out.send(llm::OllamaChatChunk{"m", llm::OllamaMessage{"assistant", std::move(text)}, last,
                                               std::nullopt},
                          stop)) {
              break;
            }
          }
        });
  }

  static constexpr int kPacedChunksPerReply = 200;

 private:
  Clock::duration pace_;
};

struct BenchModelGateway {
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("corvane-model-bench-" + uuid_v4());
  ScopedEnv home_env{"CORVANE_HOME", home.string()};
  journal::InvocationJournal journal{journal::JournalOptions{[this] { return home / "journal"; }}};
  std::shared_ptr<routing::ModelTarget> target;
  std::shared_ptr<gateway::GlobalGateway> gateway;

  explicit BenchModelGateway(Clock::duration pace = {}) {
    auto routing_gateway =
        std::make_shared<routing::RoutingClient>(routing::new_routing_client(std::make_shared<ChunkClient>(pace)));
    target = std::make_shared<routing::ModelTarget>(routing_gateway, nullptr);
    targets::TargetTable table;
    targets::register_invocation_target(table, target);
    gateway = gateway::GlobalGateway::create(chain::build_evaluator_chain({}), std::move(table), journal);
  }
  ~BenchModelGateway() {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
};

targets::ModelPayload role_payload() {
  targets::ModelPayload payload;
  payload.route = targets::ModelRoute{targets::ModelRoute::Segment{"agent"}};
  payload.description = "bench";
  payload.messages.push_back(threads::ChatMessage{"", "user", "go", "", std::nullopt, {}, {}});
  return payload;
}

void BM_ModelTargetRoleStreamPerChunk(benchmark::State& state) {
  BenchModelGateway bench;
  gateway::ModelFrontContext context{bench.gateway, bench.target, RunMode::Interactive};
  const targets::ModelPayload payload = role_payload();
  std::int64_t chunks = 0;
  for (auto _ : state) {
    Invocation invocation = gateway::build_model_invocation(context, "bench", payload, {Provenance::user()});
    llm::ModelStream reply = gateway::model_reply_stream(bench.gateway->invoke_stream(std::move(invocation)));
    while (auto item = reply.recv()) ++chunks;
  }
  state.SetItemsProcessed(chunks);
}
BENCHMARK(BM_ModelTargetRoleStreamPerChunk)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// A chunk's way from the client to the caller when chunks come one at a time, as a model
// sends them: every thread on the way has gone to sleep before the next chunk arrives.
void BM_ModelTargetRoleStreamChunkLatency(benchmark::State& state) {
  BenchModelGateway bench(std::chrono::microseconds(500));
  gateway::ModelFrontContext context{bench.gateway, bench.target, RunMode::Interactive};
  const targets::ModelPayload payload = role_payload();
  std::vector<double> latencies_us;
  for (auto _ : state) {
    Invocation invocation = gateway::build_model_invocation(context, "bench", payload, {Provenance::user()});
    llm::ModelStream reply = gateway::model_reply_stream(bench.gateway->invoke_stream(std::move(invocation)));
    while (auto item = reply.recv()) {
      if (!*item || !(*item)->message) continue;
      const Clock::time_point sent{Clock::duration{std::stoll((*item)->message->content)}};
      latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
  }
  std::sort(latencies_us.begin(), latencies_us.end());
  if (!latencies_us.empty()) {
    state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
  }
}
BENCHMARK(BM_ModelTargetRoleStreamChunkLatency)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
