// embeddings_bench [--model DIR] [--reps N]
// The in-process embedding road on the 384-wide fixture encoder (DIR holds model.onnx,
// tokenizer.json and config.json; by default the one the tests generate): texts per second
// for 32 short texts and for one 512-token text through the runner, the same requests through
// the provider's in-process road (worker hop, length check, normalisation), and a bare ONNX
// Runtime run of the same token tensors on the same graph. The per-request overhead is the
// runner's time (tokenising, padding, pooling) and the provider's over the bare run. Medians
// of N reps; the last line is one JSON object.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/seams.h"
#include "embeddings/embedding_model.h"
#include "embeddings/embedding_provider.h"
#include "llm/onnx/ort_session.h"
#include "llm/tokenizer/tokenizer.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using Clock = std::chrono::steady_clock;

struct Options {
  fs::path model = CORVANE_EMBED_BENCH_MODEL;
  int reps = 20;
};

[[noreturn]] void die(const std::string& what, const EngineError& error) {
  fmt::print(stderr, "{}: {}\n", what, error.display());
  std::exit(1);
}

template <typename Fn>
double median_seconds(int reps, Fn fn) {
  std::vector<double> times;
  fn();  // warm-up
  for (int i = 0; i < reps; ++i) {
    const auto start = Clock::now();
    fn();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// One bare run of `texts` as the runner would feed them: encoded and padded here, beforehand.
struct BareRun {
  std::shared_ptr<const llm::onnx::OrtModelSession> session;
  std::vector<std::int64_t> ids, mask, types;
  std::array<std::int64_t, 2> shape{};

  void prepare(const llm::tokenizer::Tokenizer& tokenizer, const std::vector<std::string>& texts, std::size_t max) {
    std::vector<llm::tokenizer::Encoding> encodings;
    std::size_t seq = 0;
    for (const auto& text : texts) {
      encodings.push_back(*tokenizer.encode(text, true, max));
      seq = std::max(seq, encodings.back().ids.size());
    }
    shape = {static_cast<std::int64_t>(texts.size()), static_cast<std::int64_t>(seq)};
    ids.assign(texts.size() * seq, 0);
    mask.assign(texts.size() * seq, 0);
    types.assign(texts.size() * seq, 0);
    for (std::size_t b = 0; b < encodings.size(); ++b) {
      for (std::size_t s = 0; s < encodings[b].ids.size(); ++s) {
        ids[b * seq + s] = encodings[b].ids[s];
        mask[b * seq + s] = 1;
      }
    }
  }

  void run() {
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<Ort::Value> owned;
    owned.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, ids.data(), ids.size(), shape.data(), 2));
    owned.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, mask.data(), mask.size(), shape.data(), 2));
    owned.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, types.data(), types.size(), shape.data(), 2));
    const char* names[] = {"input_ids", "attention_mask", "token_type_ids"};
    std::vector<const OrtValue*> values;
    for (const auto& value : owned) values.push_back(value);
    auto outputs = session->run(names, values);
    if (!outputs) die("bare run", outputs.error());
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--model") options.model = argv[i + 1];
    if (flag == "--reps") options.reps = std::max(1, std::atoi(argv[i + 1]));
  }
  const auto& info = embeddings::embedding_model_info(embeddings::EmbeddingModelId::BgeSmallEnV15);
  const int threads = static_cast<int>(std::min(4u, cpu_count()));
  auto model = embeddings::EmbeddingModel::open(info, options.model, threads);
  if (!model) die("open", model.error());
  auto tokenizer = llm::tokenizer::Tokenizer::from_json_file(options.model / "tokenizer.json");
  if (!tokenizer) die("tokenizer", tokenizer.error());
  BareRun bare;
  auto session = llm::onnx::open_ort_session(options.model / "model.onnx", threads);
  if (!session) die("bare session", session.error());
  bare.session = *session;

  // The provider over the same folder, without a daemon: its in-process road alone.
  const fs::path cache = options.model.parent_path();
  embeddings::EmbeddingProvider provider(embeddings::EmbeddingProviderOptions{
      .daemon = nullptr,
      .create = [&](embeddings::EmbeddingModelId, const std::optional<fs::path>&, std::stop_token)
          -> Result<std::shared_ptr<const embeddings::EmbeddingModel>> { return *model; },
      .cache_dir = [&] { return std::optional(cache); }});

  std::vector<std::string> short_texts;
  for (int i = 0; i < 32; ++i) short_texts.push_back(fmt::format("the quick brown fox {} and the dog", i % 10));
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += (i % 2 ? "fox " : "hello ");
  const std::vector<std::string> long_texts = {long_text};

  struct Row {
    const char* name;
    const std::vector<std::string>* texts;
    double runner = 0, provider = 0, bare = 0;
  };
  Row rows[] = {{"32 short texts", &short_texts}, {"one 512-token text", &long_texts}};
  for (auto& row : rows) {
    bare.prepare(*tokenizer, *row.texts, (*model)->max_tokens());
    row.bare = median_seconds(options.reps, [&] { bare.run(); });
    row.runner = median_seconds(options.reps, [&] {
      if (auto vectors = (*model)->embed(*row.texts); !vectors) die("embed", vectors.error());
    });
    row.provider = median_seconds(options.reps, [&] {
      auto vectors = provider.embed_in_process(embeddings::EmbeddingKind::Text, *row.texts, 384);
      if (!vectors) die("provider", vectors.error());
    });
    const double count = static_cast<double>(row.texts->size());
    fmt::print("{:<20} runner {:9.1f} texts/s ({:7.3f} ms)  provider {:9.1f} texts/s ({:7.3f} ms)  bare run {:7.3f} ms"
               "  overhead runner {:+.3f} ms, provider {:+.3f} ms\n",
               row.name, count / row.runner, row.runner * 1e3, count / row.provider, row.provider * 1e3,
               row.bare * 1e3, (row.runner - row.bare) * 1e3, (row.provider - row.bare) * 1e3);
  }
  fmt::print(R"({{"threads":{},"short_texts_per_s":{:.1f},"long_texts_per_s":{:.2f},"short_overhead_ms":{:.3f},)"
             R"("long_overhead_ms":{:.3f},"provider_short_overhead_ms":{:.3f}}})"
             "\n",
             threads, 32.0 / rows[0].runner, 1.0 / rows[1].runner, (rows[0].runner - rows[0].bare) * 1e3,
             (rows[1].runner - rows[1].bare) * 1e3, (rows[0].provider - rows[0].bare) * 1e3);
  return 0;
}
