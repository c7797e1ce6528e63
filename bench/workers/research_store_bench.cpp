// `research.store.query` as a worker call against a research.db of 10,000 records: each call
// opens the store, checks its schema and looks the query's record up, as the worker does.
// Beside it the same lookup on a connection held open, and the sqlite3 shell's own `.timer`
// figure for the same SELECT on the same file (reported as the counter sqlite3_real_us).
// The store is built once per process in a temporary research directory.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>

#include <fmt/format.h>

#include "core/seams.h"
#include "platform/process.h"
#include "research/research_store.h"
#include "storage/sqlite_db.h"
#include "workers/research_store_workers.h"

namespace {

using namespace corvane;

constexpr int kRecords = 10000;
constexpr const char* kHitQuery = "research topic 5000";

// The temporary research directory with its 10,000 records, made on first use.
const std::filesystem::path& research_store_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-research-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::setenv("CORVANE_RESEARCH_DIR", pattern.c_str(), 1);
    auto db = research::open_research_store();
    if (!db) std::abort();
    auto transaction = storage::SqliteTransaction::begin(*db);
    if (!transaction) std::abort();
    for (int i = 0; i < kRecords; ++i) {
      research::ResearchRecord record;
      record.query = fmt::format("research topic {}", i);
      record.public_id = research::research_public_id(record.query);
      record.normalized_query = research::normalize_research_query(record.query);
      record.source_urls = {fmt::format("https://example.org/{}", i)};
      record.source_domains = {"example.org"};
      record.doc_ref = research::research_doc_ref(record.public_id);
      record.recency_class = research::RecencyClass::Static;
      record.fetched_at = "2026-12-01T00:00:00+00:00";
      record.expires_at = research::research_expires_at(record.recency_class, record.fetched_at);
      record.citations = {{fmt::format("https://example.org/{}", i), "Example", record.fetched_at}};
      const std::vector<float> embedding(384, 0.25f);
      if (!research::put_research_record(*db, record, embedding)) std::abort();
    }
    if (!transaction->commit()) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

workers::WorkerCall query_call(const std::string& query) {
  workers::WorkerCall call;
  call.invocation_id = "inv_bench";
  call.worker_id = "research.store.query";
  call.params = {{"query", query}};
  return call;
}

void BM_ResearchStoreQueryHit(benchmark::State& state) {
  research_store_dir();
  const workers::ResearchStoreQueryWorker worker;
  const workers::WorkerCall call = query_call(kHitQuery);
  for (auto _ : state) {
    workers::WorkerResult result = worker.run(call);
    if (!result.output.value("hit", false)) {
      state.SkipWithError("the stored record was not a hit");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ResearchStoreQueryHit)->UseRealTime();

void BM_ResearchStoreQueryMiss(benchmark::State& state) {
  research_store_dir();
  const workers::ResearchStoreQueryWorker worker;
  const workers::WorkerCall call = query_call("a query nobody stored");
  for (auto _ : state) benchmark::DoNotOptimize(worker.run(call));
}
BENCHMARK(BM_ResearchStoreQueryMiss)->UseRealTime();

// The lookup alone, on a connection opened once: what the shell's timer compares with.
void BM_ResearchRecordOnOpenStore(benchmark::State& state) {
  research_store_dir();
  auto db = research::open_research_store();
  const std::string id = research::research_public_id(kHitQuery);
  for (auto _ : state) {
    auto record = research::get_research_record(*db, id);
    if (!record || !*record) {
      state.SkipWithError("the stored record was not found");
      break;
    }
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_ResearchRecordOnOpenStore)->UseRealTime();

// The sqlite3 shell, `.timer on`, running the record's SELECT 200 times on the same file; the
// counter is the mean of its "Run Time: real" figures in microseconds.
void BM_Sqlite3ShellTimer(benchmark::State& state) {
  const std::filesystem::path db = research_store_dir() / "research.db";
  const std::string select = fmt::format(
      "SELECT public_id, query, normalized_query, source_urls, source_domains, content_hash, doc_ref, "
      "recency_class, fetched_at, expires_at, provenance, citations FROM research_records WHERE public_id = '{}';\n",
      research::research_public_id(kHitQuery));
  std::string script = ".timer on\n";
  for (int i = 0; i < 200; ++i) script += select;
  double mean_us = 0;
  for (auto _ : state) {
    platform::ProcessSpec spec{.argv = {"sqlite3", db.string()}, .environment = platform::current_environment()};
    platform::RunOptions options;
    options.stdin_data = script;
    auto ran = platform::run_process(spec, options);
    if (!ran || ran->exit_code != 0) {
      state.SkipWithError("the sqlite3 shell did not run");
      break;
    }
    const std::regex real(R"(Run Time: real ([0-9.]+))");
    double total = 0;
    int count = 0;
    for (std::sregex_iterator it(ran->stdout_text.begin(), ran->stdout_text.end(), real), end; it != end; ++it) {
      total += std::stod((*it)[1].str());
      ++count;
    }
    mean_us = count > 0 ? total / count * 1e6 : 0;
  }
  state.counters["sqlite3_real_us"] = mean_us;
}
BENCHMARK(BM_Sqlite3ShellTimer)->Iterations(3)->UseRealTime();

}  // namespace
