// The execution service's own cost: `execute` of an implementation that returns at once, on
// the service and through the gateway and the worker target; 16 callers whose ceilings force
// queueing (four fit in the budget at once), where every slice must run and the reserved
// bytes must never pass the budget; and `file.read.raw` of a 64 KiB file as an agent's live
// worker run (token caps, gateway, grant evaluator, worker target, service, file-tool worker)
// beside the file tool called directly, whose difference is what the live road adds.

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>

#include "core/seams.h"
#include "invocation/chain/evaluator_chain.h"
#include "invocation/gateway/gateway.h"
#include "invocation/grant/worker_gate_state.h"
#include "invocation/journal/invocation_journal.h"
#include "invocation/targets/worker_target.h"
#include "runtime/run_posture.h"
#include "runtime/task_context.h"
#include "tools/daemon_side/tool_table.h"
#include "workers/execution_service.h"
#include "workers/live_worker.h"

namespace {

using namespace corvane;
using namespace corvane::workers;

// Builds the text-free form of a worker manifest in which only the id and the memory ceiling vary.
// BenchService dereferences the result of reading it without a check, so every edit here must
// leave a manifest that read_worker_manifest accepts.
json::Value manifest_json(const std::string& id, std::uint32_t ceiling_mb) {
  return {{"workerId", id},
          {"groupPath", json::Value::array({"bench"})},
          {"displayName", "Bench"},
          {"version", "1.0.0"},
          {"capabilityClass", "compute"},
          {"zones", json::Value::array({"sandbox"})},
          {"description", "Returns at once."},
          {"usage", {{"whenToUse", "In benchmarks."}}},
          {"parameters", json::Value::array()},
          {"output", {{"kind", "structured"}}},
          {"resourceProfile", {{"memoryCeilingMb", ceiling_mb}}}};
}

// Returns at once; counts runs and any moment the governor holds more than its budget.
class InstantImpl final : public WorkerImpl {
 public:
  // Many threads may be in here at once on the same object, and the method is const, hence the
  // mutable atomics. Relaxed order is enough because the counters only count and publish no other
  // data.
  WorkerResult run(const WorkerCall&) const override {
    runs.fetch_add(1, std::memory_order_relaxed);
    // Sampled from inside a run, while other callers compete for the same governor, so an overrun
    // is looked for at the moment it would matter. The null test covers an implementation not yet
    // tied to a service.
    if (service && service->governor().reserved() > service->governor().budget()) {
      over_budget.fetch_add(1, std::memory_order_relaxed);
    }
    return {};
  }
  mutable std::atomic<std::uint64_t> runs{0};
  mutable std::atomic<std::uint64_t> over_budget{0};
  // Not owning: BenchService holds both objects, and the service is built from a registry naming
  // this implementation, so an owning pointer back could keep the pair alive in a cycle.
  const WorkerExecutionService* service = nullptr;
};

// One implementation stands behind both worker ids, so its counters add up the runs of both.
struct BenchService {
  std::shared_ptr<InstantImpl> impl = std::make_shared<InstantImpl>();
  std::shared_ptr<WorkerExecutionService> service;

  BenchService() {
    WorkerCatalogue catalogue;
    WorkerImplRegistry impls;
    // The two ids differ only in ceiling: 64 MB for measuring the bare call, and 1024 MB so that a
    // few callers fill the budget.
    for (auto [id, ceiling] : {std::pair{"bench.instant", 64u}, std::pair{"bench.gig", 1024u}}) {
      (void)catalogue.add(*read_worker_manifest(manifest_json(id, ceiling)));
      register_worker_impl(impls, id, impl);
    }
    service = std::make_shared<WorkerExecutionService>(seal_worker_catalogue(std::move(catalogue)), std::move(impls));
    service->register_workspace("ws", std::filesystem::temp_directory_path());
    // The pointer can only be set once the service exists. It is a plain field, so it must be
    // written here, before any call can reach run on another thread.
    impl->service = service.get();
  }
};

// The workspace id must be the "ws" that BenchService registers, and the empty params object fits
// the manifest's empty parameter list.
invocation::targets::WorkerInvocation call_of(const std::string& worker_id) {
  invocation::targets::WorkerInvocation call;
  call.invocation_id = "wi-bench";
  call.worker_id = worker_id;
  call.grant_ref = "g-bench";
  call.workspace_id = "ws";
  call.params = json::Value::object();
  return call;
}

void BM_ExecuteOnService(benchmark::State& state) {
  BenchService bench;
  const auto call = call_of("bench.instant");
  // The service and the call are built before the loop, so only execute is timed. A lone 64 MB
  // call has no rival for the budget, which has room for four of 1024 MB, so no queueing enters
  // this figure.
  for (auto _ : state) benchmark::DoNotOptimize(bench.service->execute(call, {}));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExecuteOnService)->UseRealTime();

// Only picks a unique path; creating the folder is left to whoever writes there. Declare it before
// anything that uses the folder, so that it is destroyed, and the folder removed, last.
struct BenchDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("corvane-worker-bench-" + uuid_v4());
  ~BenchDir() {
    // With an error_code, remove_all reports a file system failure there instead of throwing out
    // of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// The process's gate state, installed once: it knows the bench workers and the built-in ones.
void install_bench_gate() {
  static const bool installed = [] {
    // The temporary BenchService lives until the end of this statement, long enough for its
    // registry to be copied into the new one that the gate state then keeps.
    auto registry = std::make_shared<invocation::grant::WorkerRegistry>(*BenchService().service->catalogue().registry_view());
    for (const auto& [id, manifest] : *worker_catalogue()->registry_view()) registry->emplace(id, manifest);
    invocation::grant::install_worker_gate_state(std::make_shared<invocation::grant::WorkerGateState>(std::move(registry)));
    return true;
  }();
  (void)installed;
}

// While the returned scope lasts, the thread's calls run as an agent run in a trusted
// workspace whose user approved the session.
runtime::TaskContextScope as_trusted_run() {
  // One posture is built on the first call and shared by later scopes. Being static, it can be
  // used by the lambda below without a capture.
  static const auto posture = [] {
    auto trusting = std::make_shared<runtime::RunPosture>();
    trusting->trust_workspace();
    trusting->approve_session();
    return trusting;
  }();
  // The caller must keep the result in a named variable, since a discarded scope would end at once
  // and the calls after it would run without the posture.
  return runtime::TaskContextScope(
      runtime::current_task_context_with([](runtime::TaskContext& task) { task.run_posture = posture; }));
}

void BM_ExecuteThroughGateway(benchmark::State& state) {
  BenchService bench;
  BenchDir dir;
  // The lambda holds dir by reference and the gateway is handed this journal, so the declaration
  // order dir, journal, gateway matters: destruction runs the other way round.
  invocation::journal::InvocationJournal journal{invocation::journal::JournalOptions{[&dir] { return dir.path; }}};
  // Both installs replace process-wide state and return what was there, which is put back after
  // the loop so that later benchmarks don't see this service.
  auto previous_registry = invocation::targets::install_live_worker_registry(bench.service->catalogue().registry_view());
  auto previous_service = invocation::targets::install_worker_execution_service(bench.service);
  install_bench_gate();
  const auto trusted_run = as_trusted_run();
  invocation::targets::TargetTable table;
  invocation::targets::register_invocation_target(table, std::make_shared<invocation::targets::WorkerTarget>());
  auto gateway =
      invocation::gateway::GlobalGateway::create(invocation::chain::build_evaluator_chain({}), std::move(table), journal);
  // The worker id and zone here must agree with the manifest, and the id also with the TargetRef
  // built in the loop.
  json::Value payload = {{"invocation",
                          {{"invocationId", "wi-bench"}, {"workerId", "bench.instant"}, {"zone", "sandbox"},
                           {"params", json::Value::object()}, {"grantRef", "g-bench"}, {"workspaceId", "ws"}}}};
  for (auto _ : state) {
    // Creating the invocation is inside the timed loop, so its cost is part of the result.
    auto outcome = gateway->invoke(invocation::Invocation::create(
        invocation::Principal{"thread-bench", "cli"}, invocation::TargetKind::Worker,
        invocation::TargetRef{"bench.instant", "invoke"}, payload));
    // A refused call could be quicker than a real one and would falsify the timing, so the first
    // one ends the benchmark, showing the denial's reason if there is one and the outcome's detail
    // otherwise.
    if (outcome.variant != invocation::OutcomeVariant::Ok) {
      state.SkipWithError(outcome.denial ? outcome.denial->reason.c_str() : outcome.detail.dump().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // Reached after a normal end and after the break alike, so the earlier state comes back in both
  // cases.
  invocation::targets::install_live_worker_registry(previous_registry);
  invocation::targets::install_worker_execution_service(previous_service);
}
BENCHMARK(BM_ExecuteThroughGateway)->UseRealTime();

// The benchmark function runs once in each of the 16 threads. The static gives them one service
// and so one budget to compete for; a local BenchService would give each thread its own and
// nothing would queue.
BenchService& queueing_bench() {
  static BenchService bench;
  return bench;
}

// 1 GiB ceilings: at most four of the 16 callers hold a lease at once, the rest queue.
void BM_SixteenCallersQueueing(benchmark::State& state) {
  BenchService& bench = queueing_bench();
  const auto call = call_of("bench.gig");
  // The shared counter keeps growing while the framework calls the function again with other
  // iteration counts, so each round reports a difference. Threads wait for each other at the
  // loop's start, so no run of this round is counted yet.
  const std::uint64_t runs_before = bench.impl->runs.load();
  for (auto _ : state) {
    auto outcome = bench.service->execute(call, {});
    if (outcome.status != invocation::targets::WorkerStatus::Ok) state.SkipWithError("a slice did not run");
  }
  state.SetItemsProcessed(state.iterations());
  // Counters set by several threads are summed, so one thread reports for all. With 100 iterations
  // per thread, runs should show 16 × 100 = 1600.
  if (state.thread_index() == 0) {
    // Not a difference, unlike runs: it covers the whole life of the shared service, and anything
    // but 0 means the budget was passed.
    state.counters["over_budget"] = static_cast<double>(bench.impl->over_budget.load());
    state.counters["runs"] = static_cast<double>(bench.impl->runs.load() - runs_before);
  }
}
// Wall time is needed here because a queued caller spends its time waiting, which its CPU time
// would hardly show.
BENCHMARK(BM_SixteenCallersQueueing)->Threads(16)->UseRealTime();

// A workspace holding one 64 KiB text file, with the built-in workers installed behind a
// gateway that journals into the bench's own folder.
struct LiveReadBench {
  BenchDir dir;
  std::shared_ptr<WorkerExecutionService> service =
      build_worker_execution_service(worker_catalogue(), builtin_worker_groups());
  // The member initialisers do the installing, in declaration order, so service must stay declared
  // above the three previous values.
  std::shared_ptr<WorkerExecutionService> previous_service = install_worker_service(service);
  invocation::grant::SharedWorkerRegistry previous_registry =
      invocation::targets::install_live_worker_registry(service->catalogue().registry_view());
  std::shared_ptr<const invocation::targets::WorkerExecutionService> previous_target =
      invocation::targets::install_worker_execution_service(service);
  // Declared before road so that it outlives the gateway, which is created with a reference to it.
  std::unique_ptr<invocation::journal::InvocationJournal> journal;
  LiveWorkerRoad road;
  const json::Value params = {{"path", "big.txt"}};

  LiveReadBench() {
    std::filesystem::create_directories(dir.path / "ws");
    // 63 letters and a newline make 64 bytes, so the loop below stops after 1024 lines at exactly
    // 65,536 bytes.
    std::string line = std::string(63, 'x') + "\n";
    std::string text;
    while (text.size() < 64 * 1024) text += line;
    // The unnamed stream is flushed and closed at the end of this statement, before any read.
    // Binary mode keeps the newlines, and so the size, unchanged.
    std::ofstream(dir.path / "ws" / "big.txt", std::ios::binary) << text;
    install_bench_gate();
    journal = std::make_unique<invocation::journal::InvocationJournal>(
        invocation::journal::JournalOptions{[path = dir.path / "journal"] { return path; }});
    invocation::targets::TargetTable table;
    invocation::targets::register_invocation_target(table, std::make_shared<invocation::targets::WorkerTarget>());
    road.gateway =
        invocation::gateway::GlobalGateway::create(invocation::chain::build_evaluator_chain({}), std::move(table), *journal);
  }
  // Runs before the members are destroyed, so this service is out of all three slots before the
  // bench lets go of it.
  ~LiveReadBench() {
    invocation::targets::install_worker_execution_service(previous_target);
    invocation::targets::install_live_worker_registry(previous_registry);
    install_worker_service(previous_service);
  }
  std::filesystem::path workspace() const { return dir.path / "ws"; }
};

void BM_ReadRawAsLiveWorker(benchmark::State& state) {
  LiveReadBench bench;
  for (auto _ : state) {
    std::string text = run_live_worker(bench.workspace(), "file.read.raw", bench.params, bench.road).text;
    // The reply is checked by its content: the file begins with x's, so any other text is taken as
    // an error message and shown as the reason for stopping.
    if (!text.starts_with("xxx")) {
      state.SkipWithError(text.c_str());
      break;
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRawAsLiveWorker)->UseRealTime();

void BM_ReadRawDirect(benchmark::State& state) {
  // The same setup as the live run, so both read an identical file with identical params.
  LiveReadBench bench;
  const std::string workspace = bench.workspace().string();
  for (auto _ : state)
    benchmark::DoNotOptimize(tools::daemon_side::dispatch_daemon_tool(workspace, "read_file", bench.params));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRawDirect)->UseRealTime();

}  // namespace

// Stays outside the unnamed namespace because the macro defines main, which must be global.
BENCHMARK_MAIN();
