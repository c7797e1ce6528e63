// A role stream end to end through the model target: the gateway's stream road, the model
// target's forwarder, the routing gateway's usage pump (with its one ledger line per stream)
// and the caller's reply read from the gateway stream, over a client that produces chunks as
// fast as it can. Reported per chunk.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/seams.h"
#include "invocation/chain/evaluator_chain.h"
#include "invocation/gateway/gateway.h"
#include "invocation/journal/invocation_journal.h"
#include "invocation/targets/model_front.h"
#include "invocation/targets/model_stream_relay.h"
#include "routing/model_target.h"
#include "routing/routing_client.h"

namespace {

using namespace corvane;
using namespace corvane::invocation;

constexpr int kChunksPerReply = 1000;

class ChunkClient final : public llm::ModelClient {
 public:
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
    return llm::start_stream<llm::StreamItem>(
        "bench-client", llm::kModelStreamCapacity, [](runtime::BoundedChannel<llm::StreamItem>& out, std::stop_token stop) {
          for (int i = 0; i < kChunksPerReply; ++i) {
            bool last = i + 1 == kChunksPerReply;
            if (!out.send(llm::OllamaChatChunk{"m", llm::OllamaMessage{"assistant", "some reply text "}, last,
                                               std::nullopt},
                          stop)) {
              break;
            }
          }
        });
  }
};

struct BenchModelGateway {
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("corvane-model-bench-" + uuid_v4());
  ScopedEnv home_env{"CORVANE_HOME", home.string()};
  journal::InvocationJournal journal{journal::JournalOptions{[this] { return home / "journal"; }}};
  std::shared_ptr<routing::ModelTarget> target;
  std::shared_ptr<gateway::GlobalGateway> gateway;

  BenchModelGateway() {
    auto routing_gateway =
        std::make_shared<routing::ModelGateway>(routing::new_model_gateway(std::make_shared<ChunkClient>()));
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

void BM_ModelTargetRoleStreamPerChunk(benchmark::State& state) {
  BenchModelGateway bench;
  targets::ModelFrontContext context{bench.gateway, bench.target, RunMode::Interactive};
  targets::ModelPayload payload;
  payload.route = targets::ModelRoute{targets::ModelRoute::Segment{"agent"}};
  payload.description = "bench";
  payload.messages.push_back(threads::ChatMessage{"", "user", "go", "", std::nullopt, {}, {}});
  std::int64_t chunks = 0;
  for (auto _ : state) {
    Invocation invocation = targets::build_model_invocation(context, "bench", payload, {Provenance::user()});
    llm::ModelStream reply = targets::model_reply_stream(bench.gateway->invoke_stream(std::move(invocation)));
    while (auto item = reply.recv()) ++chunks;
  }
  state.SetItemsProcessed(chunks);
}
BENCHMARK(BM_ModelTargetRoleStreamPerChunk)->Unit(benchmark::kMillisecond);

}  // namespace
