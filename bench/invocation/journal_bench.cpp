// The invocation journal on its own: what `append` costs the caller, and how fast the writer
// turns queued entries into lines on disk (appends, then a flush that waits for the writer).

#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/seams.h"
#include "invocation/journal/invocation_journal.h"

namespace {

using namespace corvane;
using namespace corvane::invocation;

struct BenchJournalDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("corvane-journal-bench-" + uuid_v4());
  ~BenchJournalDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// An invocation's record as the gateway journals it for a call that passed every gate.
JournalEvent invocation_record() {
  InvocationEvent event;
  event.invocation_id = "ivc_01HF7YAT3V041061050R3GG28A";
  event.target_class = TargetKind::Hop;
  event.target = "agent:b";
  event.operation = "task";
  event.status = OutcomeVariant::Ok;
  event.consumed.wall_ms = 1;
  return event;
}

// Appends and waits for every line to be written: the writer's rate per entry.
void BM_JournalAppendAndWrite(benchmark::State& state) {
  BenchJournalDir dir;
  journal::InvocationJournal journal(journal::JournalOptions{[&] { return dir.path; }});
  const JournalEvent event = invocation_record();
  constexpr int kBatch = 1000;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) journal.append("bench-thread", "trc_bench", event);
    journal.flush();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_JournalAppendAndWrite)->UseRealTime();

}  // namespace
