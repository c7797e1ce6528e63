// Round trips of the daemon protocol's two bulk bodies through the codec: encode into a
// frame, take the frame apart as a receive buffer does, decode. scripts/bench.sh sets the
// same payloads against /usr/bin/python3's json module.
#include <benchmark/benchmark.h>

#include <random>

#include "daemon/protocol.h"

namespace {

using namespace corvane::daemon;

template <typename Body>
void round_trip(benchmark::State& state, const Body& body) {
  Response response{1, body};
  std::size_t frame_bytes = 0;
  FrameBuffer buffer;  // a connection keeps its receive buffer from frame to frame
  for (auto _ : state) {
    auto frame = response_frame(response);
    buffer.append(*frame);
    auto payload = buffer.next_payload();
    auto decoded = decode_response(**payload);
    if (!decoded || !(decoded->body == response.body)) state.SkipWithError("the round trip changed the body");
    frame_bytes = frame->size();
    buffer.consume_frame();
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["frame_bytes"] = static_cast<double>(frame_bytes);
}

void BM_EgressChunk1MiB(benchmark::State& state) {
  std::mt19937 random(7);
  std::string bytes(1 << 20, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xff);
  round_trip(state, EgressChunkReply{std::move(bytes)});
}
BENCHMARK(BM_EgressChunk1MiB)->Unit(benchmark::kMillisecond);

void BM_Embeddings64x1024(benchmark::State& state) {
  std::mt19937 random(7);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  EmbeddingsReply reply;
  reply.vectors.assign(64, std::vector<float>(1024));
  for (auto& vector : reply.vectors) {
    for (auto& value : vector) value = normal(random);
  }
  round_trip(state, reply);
}
BENCHMARK(BM_Embeddings64x1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
