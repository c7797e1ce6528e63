#pragma once
// What the local streaming cases of llm_bench share: the prompt of a given length, one timed
// streamed request through any model client, and the figures' summaries.

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "llm/client.h"
#include "threads/thread_records.h"

namespace corvane::llm::llama {
class LlamaModel;
}

namespace corvane::bench {

// A model store of its own under a new temporary folder, naming `model` "bench", set as
// CORVANE_MODELS_DIR for this process and the processes it starts; removed with its owner.
class BenchModelStore {
 public:
  BenchModelStore(const std::filesystem::path& model, std::string_view purpose);
  ~BenchModelStore();
  BenchModelStore(const BenchModelStore&) = delete;
  BenchModelStore& operator=(const BenchModelStore&) = delete;

  // The temporary folder; the store is its "models" folder.
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path model_file() const { return root_ / "models" / "bench.gguf"; }

 private:
  std::filesystem::path root_;
};

// The options of the streaming cases: --model FILE [--reps N] [--prompt N] [--gen N], and
// --corvane EXE for the daemon case.
struct StreamOptions {
  std::filesystem::path model;
  std::filesystem::path corvane;
  int reps = 5;
  std::size_t prompt = 512;
  std::size_t gen = 128;
};

// Exits with `usage` when no model is named.
StreamOptions parse_stream_options(int argc, char** argv, std::string_view usage);

struct StreamRun {
  double ttft_s = 0;  // call to first chunk
  double gen_s = 0;   // first chunk to the last counted chunk
  std::size_t chunks = 0;
};

std::vector<threads::ChatMessage> user_turns(const std::vector<std::pair<std::string, std::string>>& turns);

// A user message whose rendered prompt is exactly `target` tokens (or the nearest above).
std::string prompt_of(const llm::llama::LlamaModel& model, std::size_t target);

// One streamed request of `model`: with `gen` > 0 it stops after `gen` chunks, cancelling the
// stream and letting go of it; with 0 it is cancelled before its first token and read to its
// end. Exits the process on a failed stream.
StreamRun stream_once(const llm::ModelClient& client, std::string_view model,
                      const std::vector<threads::ChatMessage>& messages, std::size_t gen);

double mean(const std::vector<double>& values);
double stddev(const std::vector<double>& values);

}  // namespace corvane::bench
