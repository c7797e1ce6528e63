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
// Threads and batch sizes come from CORVANE_THREADS and CORVANE_UBATCH, as in the engine.
// The last line is one JSON object for scripts/bench.sh.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "llm/llama/llama_cpp_client.h"
#include "llm/llama/llama_decode.h"
#include "llm/llama/llama_engine.h"
#include "llm/llama/llama_prompt.h"
#include "llm/llama/llama_settings.h"
#include "onnx_decode_bench.h"
#include "tokenizer_bench.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using Clock = std::chrono::steady_clock;

struct Options {
  fs::path model;
  int reps = 5;
  std::size_t prompt = 512;
  std::size_t gen = 128;
};

struct Run {
  double ttft_s = 0;   // call to first chunk
  double gen_s = 0;    // first chunk to the last counted chunk
  std::size_t chunks = 0;
};

std::vector<threads::ChatMessage> user_turns(const std::vector<std::pair<std::string, std::string>>& turns) {
  std::vector<threads::ChatMessage> messages;
  for (const auto& [role, content] : turns) {
    threads::ChatMessage message;
    message.role = role;
    message.content = content;
    messages.push_back(message);
  }
  return messages;
}

// A user message whose rendered prompt is exactly `target` tokens (or the nearest above).
std::string prompt_of(const llm::llama::LlamaModel& model, std::size_t target) {
  static const char* kWords[] = {"the", "engine", "streams", "tokens", "from", "a", "local", "model", "while",
                                 "measuring", "prompt", "and", "generation", "speed"};
  auto count = [&](const std::string& text) {
    auto prompt = llm::llama::render_llama_prompt(model, std::nullopt, user_turns({{"user", text}}));
    return llm::llama::tokenize_prompt(model, *prompt)->size();
  };
  std::string text;
  std::size_t i = 0;
  while (count(text) < target) text += (text.empty() ? "" : " ") + std::string(kWords[i++ % 14]);
  // Trim characters from the end while the count stays at or above the target.
  while (text.size() > 1 && count(text.substr(0, text.size() - 1)) >= target) text.pop_back();
  return text;
}

// One streamed request; stops after `gen` chunks (before its first token with 0).
Run stream_once(const llm::llama::LlamaCppClient& client, const std::vector<threads::ChatMessage>& messages,
                std::size_t gen) {
  llm::CancelSource cancel;
  if (gen == 0) cancel.cancel();
  Run run;
  const auto start = Clock::now();
  auto stream = client.stream("bench", messages, std::nullopt, cancel.signal());
  if (!stream) {
    fmt::print(stderr, "stream failed: {}\n", stream.error().display());
    exit(1);
  }
  Clock::time_point first;
  while (auto item = stream->recv()) {
    if (!*item) {
      fmt::print(stderr, "generation failed: {}\n", item->error().display());
      exit(1);
    }
    if ((*item)->done) break;
    if (!(*item)->message || (*item)->message->content.empty()) continue;
    const auto now = Clock::now();
    if (run.chunks == 0) {
      first = now;
      run.ttft_s = std::chrono::duration<double>(now - start).count();
    }
    ++run.chunks;
    if (run.chunks == gen) {
      run.gen_s = std::chrono::duration<double>(now - first).count();
      cancel.cancel();
    }
  }
  return run;
}

double mean(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double stddev(const std::vector<double>& values) {
  const double m = mean(values);
  double sum = 0;
  for (double v : values) sum += (v - m) * (v - m);
  return values.size() > 1 ? std::sqrt(sum / static_cast<double>(values.size() - 1)) : 0.0;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--model") options.model = argv[i + 1];
    if (flag == "--reps") options.reps = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--prompt") options.prompt = static_cast<std::size_t>(std::atoi(argv[i + 1]));
    if (flag == "--gen") options.gen = static_cast<std::size_t>(std::atoi(argv[i + 1]));
  }
  if (options.model.empty()) {
    fmt::print(stderr, "usage: llm_bench --model FILE [--reps N] [--prompt N] [--gen N]\n");
    exit(2);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "tokenizer") return corvane::bench::run_tokenizer_bench(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "onnx_decode") {
    return corvane::bench::run_onnx_decode_bench(argc - 1, argv + 1);
  }
  const Options options = parse(argc, argv);
  // A store of its own that names the model "bench".
  const fs::path store = fs::temp_directory_path() / fmt::format("corvane-llm-bench-{}", ::getpid());
  fs::create_directories(store);
  fs::create_symlink(fs::absolute(options.model), store / "bench.gguf");
  json::Value entry = {{"key", "bench"}, {"file", "bench.gguf"}, {"size_bytes", fs::file_size(options.model)}};
  {
    FILE* index = std::fopen((store / "index.json").c_str(), "w");
    std::fputs(json::to_compact(json::Value{{"entries", json::Value::array({entry})}}).c_str(), index);
    std::fclose(index);
  }
  setenv("CORVANE_MODELS_DIR", store.c_str(), 1);
  unsetenv("CORVANE_KV_REUSE");

  auto client = llm::llama::new_local_engine();
  auto model = client->engine().models.load_llama_model(store / "bench.gguf", client->context_size());
  if (!model) {
    fmt::print(stderr, "load failed: {}\n", model.error().display());
    return 1;
  }
  const std::string text = prompt_of(**model, options.prompt);
  const auto messages = user_turns({{"user", text}});
  const std::size_t prompt_tokens =
      llm::llama::tokenize_prompt(**model, *llm::llama::render_llama_prompt(**model, std::nullopt, messages))->size();

  stream_once(*client, messages, options.gen);  // warm-up, as llama-bench does
  std::vector<double> pp, tg, ttft;
  for (int rep = 0; rep < options.reps; ++rep) {
    Run run = stream_once(*client, messages, options.gen);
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
      if (reuse) stream_once(*client, messages, 0);  // caches the prompt alone
      times.push_back(stream_once(*client, follow_up, 1).ttft_s * 1000);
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
  fs::remove_all(store);
  return 0;
}
