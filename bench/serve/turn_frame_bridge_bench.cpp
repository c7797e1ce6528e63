// One streamed answer chunk onto a turn's frame queue: through the turn's frame bridge, and
// handed to the frame sink directly for contrast. The bridge's own share (the lock, keeping
// the streamed text, building the text event) should stay under a microsecond per chunk.
// Each iteration takes the frame off the queue again, as the turn's relay would.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "agent/run_events.h"
#include "link/frame_sink.h"
#include "serve/turn_frame_bridge.h"

namespace {

using namespace corvane;

const std::string kChunk = "a streamed chunk of about forty bytes.. ";

void BM_SendEventAlone(benchmark::State& state) {
  auto queue = std::make_shared<link::TurnFrameQueue>(link::kTurnFrameQueueCapacity);
  auto sink = link::make_turn_frame_sink(queue);
  for (auto _ : state) {
    sink->send_event(link::TurnEvent::Text{kChunk});
    benchmark::DoNotOptimize(queue->try_recv());
  }
}
BENCHMARK(BM_SendEventAlone);

void BM_DeltaThroughBridge(benchmark::State& state) {
  auto queue = std::make_shared<link::TurnFrameQueue>(link::kTurnFrameQueueCapacity);
  auto bridge = serve::make_turn_frame_bridge(link::make_turn_frame_sink(queue));
  const agent::RunEvent delta{agent::RunEvent::Delta{kChunk}};
  std::size_t chunks = 0;
  for (auto _ : state) {
    // A fresh stream now and then, so the kept text stays the size of a long answer.
    if (++chunks % 4096 == 0) {
      bridge->send(agent::RunEvent{agent::RunEvent::StreamEnd{false}});
      benchmark::DoNotOptimize(queue->try_recv());
    }
    bridge->send(delta);
    benchmark::DoNotOptimize(queue->try_recv());
  }
}
BENCHMARK(BM_DeltaThroughBridge);

}  // namespace

BENCHMARK_MAIN();
