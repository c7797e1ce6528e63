/*
 * Supplies the pieces a streaming benchmark is built from: a temporary model store, command-line
 * options, a prompt of a chosen token length, one timed request and the statistics over repeated
 * runs. The store has to exist before anything looks up the model "bench", because its constructor
 * is what points CORVANE_MODELS_DIR at it. A request yields a `StreamRun`, whose times callers can
 * collect and pass to `mean` and `stddev`. Bad usage and failed streams end the process instead of
 * returning an error.
 */
#include "stream_runs.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>

#include <fmt/format.h>

#include "core/json.h"
#include "llm/cancel_signal.h"
#include "llm/llama/llama_decode.h"
#include "llm/llama/llama_prompt.h"

namespace corvane::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

BenchModelStore::BenchModelStore(const fs::path& model, std::string_view purpose)
    : root_(fs::temp_directory_path() / fmt::format("corvane-{}-{}", purpose, ::getpid())) {
  const fs::path store = root_ / "models";
  fs::create_directories(store);
  // The link target is made absolute because a relative one would be resolved from the store
  // folder, not from the working directory.
  fs::create_symlink(fs::absolute(model), store / "bench.gguf");
  json::Value entry = {{"key", "bench"}, {"file", "bench.gguf"}, {"size_bytes", fs::file_size(model)}};
  FILE* index = std::fopen((store / "index.json").c_str(), "w");
  std::fputs(json::to_compact(json::Value{{"entries", json::Value::array({entry})}}).c_str(), index);
  std::fclose(index);
  setenv("CORVANE_MODELS_DIR", store.c_str(), 1);
}

// Removes the link and the index but not the model the link points to. The error code keeps a
// failed removal from throwing out of the destructor.
BenchModelStore::~BenchModelStore() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

StreamOptions parse_stream_options(int argc, char** argv, std::string_view usage) {
  StreamOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--model") options.model = argv[i + 1];
    if (flag == "--corvane") options.corvane = argv[i + 1];
    if (flag == "--reps") options.reps = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--prompt") options.prompt = static_cast<std::size_t>(std::atoi(argv[i + 1]));
    if (flag == "--gen") options.gen = static_cast<std::size_t>(std::atoi(argv[i + 1]));
  }
  if (options.model.empty()) {
    fmt::print(stderr, "usage: {}\n", usage);
    exit(2);
  }
  return options;
}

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

std::string prompt_of(const llm::llama::LlamaModel& model, std::size_t target) {
  static const char* kWords[] = {"the", "engine", "streams", "tokens", "from", "a", "local", "model", "while",
                                 "measuring", "prompt", "and", "generation", "speed"};
  // Counts the tokens of the whole rendered prompt, so whatever the template adds is included.
  // Each trial is tokenized afresh, since joining two texts can change how they split and counts
  // cannot simply be added.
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

StreamRun stream_once(const llm::ModelClient& client, std::string_view model,
                      const std::vector<threads::ChatMessage>& messages, std::size_t gen) {
  llm::CancelSource cancel;
  // Cancelling before the call means the request meets a signal already set. The chunk limit below
  // cannot match 0 either, so the loop reads on until the stream ends.
  if (gen == 0) cancel.cancel();
  StreamRun run;
  const auto start = Clock::now();
  auto stream = client.stream(model, messages, std::nullopt, cancel.signal());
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
    // `gen_s` covers the gaps between chunks: 128 chunks span 127 gaps, and a single chunk gives
    // about 0. If the stream ends before `gen` chunks, it stays 0 and `chunks` tells how many
    // came.
    if (run.chunks == gen) {
      run.gen_s = std::chrono::duration<double>(now - first).count();
      // A daemon's exchange runs on after a cancel; letting go of the stream ends it.
      cancel.cancel();
      break;
    }
  }
  return run;
}

// Needs at least one value, as the sum is divided by the count.
double mean(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// The sample form, dividing by n - 1: for 1, 2, 3 the squares sum to 2 and the result is 1. A
// single value has no spread to estimate and gives 0.
double stddev(const std::vector<double>& values) {
  const double m = mean(values);
  double sum = 0;
  for (double v : values) sum += (v - m) * (v - m);
  return values.size() > 1 ? std::sqrt(sum / static_cast<double>(values.size() - 1)) : 0.0;
}

}  // namespace corvane::bench
