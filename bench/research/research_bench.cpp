// Web research's local work: the candidate scan of the web index (`read_web_candidates`, 18
// candidates, as a topK of 6 asks) and the ranking of the local index query (the scan plus one
// hit per page) over 10,000 chunks of 1024 floats on 1,000 pages, cold (a new connection each
// time: empty page cache, statement not prepared) and warm (one connection); the whole
// `query_web_index` with a provider that answers the query vector at once; and `extract_page`
// with `chunk_text` over generated pages of 50 KB to 5 MB, in MB/s of HTML, beside gumbo's parse
// of the same pages alone.
//
// With CORVANE_BENCH_WEB_DIR set, the index is written there (and kept, with the query vector in
// "query.f32") so that scripts/bench.sh can score the same matrix with numpy.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>
#include "core/seams.h"
#include "invocation/gateway/direct.h"
#include "research/html_extract.h"
#include "research/html_tree.h"
#include "research/research_engine.h"
#include "research/text_chunk.h"
#include "research/web_index.h"
#include "research/web_index_query.h"
#include "support/html_site.h"

namespace {
namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::research;

constexpr std::size_t kPages = 1000;
constexpr std::size_t kChunksPerPage = 10;
constexpr std::size_t kDim = 1024;

std::vector<float> random_vector(std::mt19937_64& rng) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> vector(kDim);
  for (float& value : vector) value = normal(rng);
  return vector;
}

// web.db with the benchmark's pages, written once per process.
class BenchIndex {
 public:
  static BenchIndex& instance() {
    static BenchIndex index;
    return index;
  }
  ~BenchIndex() {
    if (temporary_) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }
  const std::vector<float>& query() const { return query_; }

 private:
  BenchIndex() {
    if (const char* kept = getenv("CORVANE_BENCH_WEB_DIR"); kept && *kept) {
      dir_ = kept;
      fs::remove_all(dir_);
      fs::create_directories(dir_);
    } else {
      char pattern[] = "/tmp/corvane-research-bench-XXXXXX";
      dir_ = mkdtemp(pattern);
      temporary_ = true;
    }
    env_.emplace("CORVANE_WEB_DIR", dir_.string());
    std::mt19937_64 rng(87);
    auto index = open_web_index();
    if (!index) throw std::runtime_error(index.error().display());
    // One page a transaction, as the engine writes them; the setup need not wait for the disk.
    (void)index->db().execute_batch("PRAGMA synchronous=OFF");
    for (std::size_t page = 0; page < kPages; ++page) {
      std::vector<WebChunk> chunks;
      for (std::size_t c = 0; c < kChunksPerPage; ++c) {
        chunks.push_back({"chunk " + std::to_string(c) + " of page " + std::to_string(page) + std::string(900, 'x'),
                          random_vector(rng)});
      }
      auto id = upsert_web_doc(*index, "https://bench.example/page/" + std::to_string(page), "Page", "bench", "hash",
                               "2026-01-01T00:00:00Z", chunks);
      if (!id) throw std::runtime_error(id.error().display());
    }
    query_ = random_vector(rng);
    std::ofstream(dir_ / "query.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(query_.data()), static_cast<std::streamsize>(query_.size() * sizeof(float)));
  }

  fs::path dir_;
  bool temporary_ = false;
  std::optional<ScopedEnv> env_;
  std::vector<float> query_;
};

void BM_ReadCandidatesCold(benchmark::State& state) {
  const auto& query = BenchIndex::instance().query();
  for (auto _ : state) {
    auto index = open_web_index();
    auto candidates = read_web_candidates(*index, query, 18);
    benchmark::DoNotOptimize(candidates);
  }
}
BENCHMARK(BM_ReadCandidatesCold)->Unit(benchmark::kMillisecond);

void BM_ReadCandidatesWarm(benchmark::State& state) {
  const auto& query = BenchIndex::instance().query();
  auto index = open_web_index();
  for (auto _ : state) {
    auto candidates = read_web_candidates(*index, query, 18);
    benchmark::DoNotOptimize(candidates);
  }
}
BENCHMARK(BM_ReadCandidatesWarm)->Unit(benchmark::kMillisecond);

// The ranking step of the local index query for topK 6: 18 candidates, one hit per page.
void BM_QueryRankingCold(benchmark::State& state) {
  const auto& query = BenchIndex::instance().query();
  for (auto _ : state) {
    auto index = open_web_index();
    auto hits = keep_best_hit_per_url(std::move(*read_web_candidates(*index, query, 18)), 6);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_QueryRankingCold)->Unit(benchmark::kMillisecond);

void BM_QueryRankingWarm(benchmark::State& state) {
  const auto& query = BenchIndex::instance().query();
  auto index = open_web_index();
  for (auto _ : state) {
    auto hits = keep_best_hit_per_url(std::move(*read_web_candidates(*index, query, 18)), 6);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_QueryRankingWarm)->Unit(benchmark::kMillisecond);

// The whole query as `ground` runs it (the kept answer whether the index has pages, the kept
// connection and the embeddings it holds), the embedding answered at once.
void BM_QueryWebIndex(benchmark::State& state) {
  const auto query = BenchIndex::instance().query();
  invocation::gateway::direct_routes().set_embed_provider(
      [query](std::optional<std::uint64_t>, std::span<const std::string> texts, invocation::targets::EmbedKind, bool,
              std::stop_token) -> Result<invocation::gateway::EmbedVectors> {
        return invocation::gateway::EmbedVectors(texts.size(), query);
      });
  const ResearchState research;
  for (auto _ : state) {
    auto hits = query_web_index(research, "how do borrows work", 6);
    if (!hits || hits->size() != 6) state.SkipWithError("the query gave no six hits");
    benchmark::DoNotOptimize(hits);
  }
  invocation::gateway::direct_routes().set_embed_provider(nullptr);
}
BENCHMARK(BM_QueryWebIndex)->Unit(benchmark::kMillisecond);

void BM_ExtractAndChunk(benchmark::State& state) {
  const auto pages = testing::generate_html_site(
      {.seed = 7, .pages = 1, .min_page_bytes = static_cast<std::size_t>(state.range(0)) * 1000});
  const testing::GeneratedPage& page = pages.front();
  for (auto _ : state) {
    const ExtractedPage extracted = extract_page(page.html, page.url);
    auto chunks = chunk_text(extracted.text, {});
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.html.size()));
  state.counters["page_bytes"] = static_cast<double>(page.html.size());
}
// In wall time: a large page is parsed on several threads.
BENCHMARK(BM_ExtractAndChunk)->Arg(50)->Arg(500)->Arg(5000)->UseRealTime()->Unit(benchmark::kMillisecond);

// gumbo's parse alone of the same pages, as extraction sets it up (without the error list, the
// tree in its arena): the part of extraction that is the parser's.
void BM_GumboParse(benchmark::State& state) {
  const auto pages = testing::generate_html_site(
      {.seed = 7, .pages = 1, .min_page_bytes = static_cast<std::size_t>(state.range(0)) * 1000});
  const std::string& html = pages.front().html;
  for (auto _ : state) {
    const HtmlTree tree(html);
    benchmark::DoNotOptimize(tree.document());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_GumboParse)->Arg(50)->Arg(500)->Arg(5000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
