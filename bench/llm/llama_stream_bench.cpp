// Local llama.cpp streaming against llama.cpp's own llama-bench: prompt processing and
// generation speed of `LlamaCppClient::stream` on a warm model, measured the way a caller
// sees them. Prompt processing = prompt tokens ÷ time from the call to the first chunk;
// generation = tokens ÷ time from the first chunk to the last counted one (the chunks after
// the first, one per decoded token), then the stop signal. Also the time to the first chunk
// and the speed-up that a KV-reuse follow-up gets over decoding its whole prompt.
//
// Usage: llm_bench --model FILE [--reps N] [--prompt N] [--gen N]
//        llm_bench tokenizer ... (the tokenizer case, see tokenizer_bench.h)
//        llm_bench onnx_decode ... (the ONNX decoder case, see onnx_decode_bench.h)
//        llm_bench daemon ... (the same streaming through the enclosed daemon, see daemon_stream_bench.h)
// Threads and batch sizes come from CORVANE_THREADS and CORVANE_UBATCH, as in the engine.
// The last line is one JSON object for scripts/bench.sh.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "llm/llama/llama_cpp_client.h"
#include "llm/llama/llama_decode.h"
#include "llm/llama/llama_engine.h"
#include "llm/llama/llama_prompt.h"
#include "llm/llama/llama_settings.h"
#include "daemon_stream_bench.h"
#include "onnx_decode_bench.h"
#include "stream_runs.h"
#include "tokenizer_bench.h"

using namespace corvane;
using namespace corvane::bench;

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "tokenizer") return corvane::bench::run_tokenizer_bench(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "onnx_decode") {
    return corvane::bench::run_onnx_decode_bench(argc - 1, argv + 1);
  }
  if (argc > 1 && std::string(argv[1]) == "daemon") return corvane::bench::run_daemon_stream_bench(argc - 1, argv + 1);
  const StreamOptions options =
      parse_stream_options(argc, argv, "llm_bench --model FILE [--reps N] [--prompt N] [--gen N]");
  BenchModelStore store(options.model, "llm-bench");
  unsetenv("CORVANE_KV_REUSE");

  auto client = llm::llama::new_local_engine();
  auto model = client->engine().models.load_llama_model(store.model_file(), client->context_size());
  if (!model) {
    fmt::print(stderr, "load failed: {}\n", model.error().display());
    return 1;
  }
  const std::string text = prompt_of(**model, options.prompt);
  const auto messages = user_turns({{"user", text}});
  const std::size_t prompt_tokens =
      llm::llama::tokenize_prompt(**model, *llm::llama::render_llama_prompt(**model, std::nullopt, messages))->size();

  stream_once(*client, "bench", messages, options.gen);  // warm-up, as llama-bench does
  std::vector<double> pp, tg, ttft;
  for (int rep = 0; rep < options.reps; ++rep) {
    StreamRun run = stream_once(*client, "bench", messages, options.gen);
    if (run.chunks < options.gen) {
      fmt::print(stderr, "rep {}: the reply ended after {} chunks\n", rep, run.chunks);
      continue;
    }
    ttft.push_back(run.ttft_s * 1000);
    pp.push_back(static_cast<double>(prompt_tokens) / run.ttft_s);
    tg.push_back(static_cast<double>(options.gen - 1) / run.gen_s);
  }
  if (pp.empty()) return 1;

  // KV reuse: a follow-up that extends the cached prompt decodes only its new turn.
  const auto follow_up = user_turns({{"user", text}, {"assistant", "Understood."}, {"user", "Now summarise it."}});
  auto ttft_of = [&](bool reuse) {
    if (reuse) setenv("CORVANE_KV_REUSE", "1", 1);
    std::vector<double> times;
    for (int rep = 0; rep < options.reps; ++rep) {
      if (reuse) stream_once(*client, "bench", messages, 0);  // caches the prompt alone
      times.push_back(stream_once(*client, "bench", follow_up, 1).ttft_s * 1000);
    }
    unsetenv("CORVANE_KV_REUSE");
    return mean(times);
  };
  const double full_ms = ttft_of(false);
  const double reuse_ms = ttft_of(true);

  fmt::print("engine: {} prompt tokens, {} threads, ubatch {}\n", prompt_tokens, llm::llama::llama_threads(),
             llm::llama::llama_ubatch());
  fmt::print("engine pp{}: {:.2f} ± {:.2f} t/s   tg{}: {:.2f} ± {:.2f} t/s   first chunk {:.1f} ms\n", prompt_tokens,
             mean(pp), stddev(pp), options.gen, mean(tg), stddev(tg), mean(ttft));
  fmt::print("kv reuse follow-up: first chunk {:.1f} ms vs {:.1f} ms decoding the whole prompt ({:.2f}x)\n", reuse_ms,
             full_ms, full_ms / reuse_ms);
  json::Value result = {{"prompt_tokens", prompt_tokens}, {"pp_ts", mean(pp)},       {"tg_ts", mean(tg)},
                        {"ttft_ms", mean(ttft)},         {"kv_full_ms", full_ms}, {"kv_reuse_ms", reuse_ms}};
  fmt::print("{}\n", json::to_compact(result));
  client.reset();
  return 0;
}
