#include "workers/execution_service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "core/process_slot.h"
#include "runtime/task_context.h"
#include "workers/worker_params.h"

namespace corvane::workers {
namespace {

using invocation::targets::WorkerErrorCode;
using invocation::targets::WorkerInvocation;
using invocation::targets::WorkerOutcome;
using invocation::targets::WorkerUsage;
using invocation::targets::worker_failure_result;

constexpr std::uint64_t kMebibyte = 1048576;

// What a slice thread and the waiting caller share. Whoever finishes the slice gives its
// write lock and then its lease back: the caller after journaling, or the slice thread when
// the caller gave up while it ran.
struct SliceHandoff {
  std::mutex mutex;
  std::condition_variable_any done;
  std::optional<SliceResult> result;                     // guarded by mutex
  bool abandoned = false;                                // guarded by mutex
  std::optional<runtime::KeyedLockTable::Guard> lock;    // guarded by mutex
  std::optional<GovernorLease> lease;                    // guarded by mutex
};

void give_back(std::optional<runtime::KeyedLockTable::Guard>& lock, std::optional<GovernorLease>& lease) {
  if (lock) lock->release();
  if (lease) lease->release();
}

SliceResult run_guarded(const SliceRunner& runner, const WorkerManifest& manifest, const WorkerImpl& impl,
                        const WorkerCall& call) {
  try {
    return runner.run(manifest, impl, call);
  } catch (const std::exception& error) {
    return failed_slice_join(error.what());
  } catch (...) {
    return failed_slice_join("the implementation threw a non-standard exception");
  }
}

// The end of every slice its caller waited for: usage, the outcome, its journal record, and
// the write lock and lease given back.
WorkerOutcome finish_slice(WorkerJournal& journal, const WorkerInvocation& invocation, const WorkerManifest& manifest,
                           SliceResult slice, std::chrono::steady_clock::time_point start,
                           std::optional<runtime::KeyedLockTable::Guard>& lock, std::optional<GovernorLease>& lease) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  WorkerUsage usage = slice.usage;
  usage.wall_ms = std::max<std::uint64_t>(static_cast<std::uint64_t>(elapsed.count()), slice.usage.wall_ms);

  WorkerOutcome outcome = finish_worker_slice(invocation, manifest, std::move(slice), usage);
  journal.journal_worker_outcome(invocation, manifest, outcome.status, usage);
  give_back(lock, lease);
  return outcome;
}

ProcessSlot<WorkerExecutionService>& service_slot() {
  static ProcessSlot<WorkerExecutionService> slot;
  return slot;
}

}  // namespace

struct WorkerExecutionService::Admitted {
  std::shared_ptr<const WorkerImpl> impl;
  std::filesystem::path root;
  json::Value params;
  GovernorLease lease;
  std::optional<runtime::KeyedLockTable::Guard> lock;
};

void register_worker_impl(WorkerImplRegistry& registry, std::string worker_id,
                          std::shared_ptr<const WorkerImpl> impl) {
  registry.insert_or_assign(std::move(worker_id), std::move(impl));
}

WorkerExecutionService::WorkerExecutionService(std::shared_ptr<const WorkerCatalogue> catalogue,
                                               WorkerImplRegistry impls, ExecutionServiceOptions options)
    : catalogue_(std::move(catalogue)),
      impls_(std::move(impls)),
      runner_(options.runner ? std::move(options.runner) : std::make_shared<const InProcessSliceRunner>()),
      governor_(std::make_shared<WorkerGovernor>(options.budget_bytes)),
      journal_(std::make_shared<WorkerJournal>()),
      write_locks_(std::make_unique<runtime::KeyedLockTable>()),
      slices_(std::make_unique<runtime::TaskPool>(std::max<std::size_t>(1, options.slice_threads))) {
  if (options.sink) journal_->set_sink(std::move(options.sink));
}

WorkerExecutionService::~WorkerExecutionService() { slices_->shutdown(); }

void WorkerExecutionService::register_workspace(std::string workspace_id, std::filesystem::path root) {
  std::lock_guard lock(workspaces_mutex_);
  workspaces_.insert_or_assign(std::move(workspace_id), std::move(root));
}

std::optional<std::filesystem::path> WorkerExecutionService::workspace_root(const std::string& workspace_id) const {
  std::lock_guard lock(workspaces_mutex_);
  auto found = workspaces_.find(workspace_id);
  if (found == workspaces_.end()) return std::nullopt;
  return found->second;
}

WorkerOutcome WorkerExecutionService::deny(const WorkerInvocation& invocation, std::string reason) const {
  std::string message = fmt::format("not authorized via gateway ({})", reason);
  journal_->journal_worker_denied(invocation, std::move(reason));
  return worker_failure_result(invocation.invocation_id, WorkerErrorCode::Denied, std::move(message));
}

// "{workspace}:{first scoped value}" for a writing worker with a scoped parameter; none for
// every other worker.
std::optional<std::string> WorkerExecutionService::write_lock_key(const WorkerInvocation& invocation,
                                                                  const WorkerManifest& manifest,
                                                                  const json::Value& params) const {
  if (manifest.capability_class != CapabilityClass::Write) return std::nullopt;
  auto scoped = std::find_if(manifest.parameters.begin(), manifest.parameters.end(),
                             [](const ParamSpec& spec) { return spec.scoped; });
  if (scoped == manifest.parameters.end()) return std::nullopt;
  std::string_view value;
  if (auto given = params.find(scoped->name); given != params.end() && given->is_string()) {
    value = trim_unicode(given->get_ref<const std::string&>());
  }
  return fmt::format("{}:{}", invocation.workspace_id, value);
}

WorkerOutcome WorkerExecutionService::execute(const WorkerInvocation& invocation, std::stop_token stop) const {
  const std::string& id = invocation.invocation_id;
  const WorkerManifest* manifest = catalogue_->find(invocation.worker_id);
  if (!manifest) return worker_failure_result(id, WorkerErrorCode::NotFound, "no such worker");
  auto params = validate_worker_params(*manifest, invocation.params);
  if (!params) return worker_failure_result(id, WorkerErrorCode::ValidationFailed, std::move(params.error()));
  if (invocation.grant_ref.empty()) return deny(invocation, "missing-grant");
  if (std::find(manifest->zones.begin(), manifest->zones.end(), invocation.zone) == manifest->zones.end()) {
    return deny(invocation, "undeclared-zone");
  }
  if (invocation.zone == Zone::Host) {
    return worker_failure_result(id, WorkerErrorCode::Internal, "host zone routed via HC (Phase 6)");
  }
  auto impl = impls_.find(invocation.worker_id);
  if (impl == impls_.end() || !impl->second) {
    return worker_failure_result(id, WorkerErrorCode::Internal, "no impl registered for worker");
  }
  auto root = workspace_root(invocation.workspace_id);
  if (!root) return worker_failure_result(id, WorkerErrorCode::Internal, "unknown workspace");
  const std::uint64_t bytes = std::uint64_t{manifest->resource_profile.memory_ceiling_mb} * kMebibyte;
  if (bytes > governor_->budget()) {
    return worker_failure_result(id, WorkerErrorCode::ResourceExceeded,
                                 "worker memory ceiling exceeds the whole worker budget");
  }

  auto lease = governor_->admit(id, bytes, invocation.priority, stop);
  if (!lease) return worker_failure_result(id, WorkerErrorCode::Cancelled, "cancelled while queued");
  std::optional<runtime::KeyedLockTable::Guard> lock;
  if (auto key = write_lock_key(invocation, *manifest, *params)) {
    lock = write_locks_->lock(*key, stop);
    if (!lock) return worker_failure_result(id, WorkerErrorCode::Cancelled, "cancelled while waiting for the write lock");
  }
  return run_slice(invocation, *manifest,
                   Admitted{impl->second, std::move(*root), std::move(*params), std::move(*lease), std::move(lock)},
                   std::move(stop));
}

WorkerOutcome WorkerExecutionService::run_slice(const WorkerInvocation& invocation, const WorkerManifest& manifest,
                                                Admitted admitted, std::stop_token stop) const {
  WorkerCall call{invocation.invocation_id, invocation.worker_id, std::move(admitted.root),
                  invocation.input_artifacts, std::move(admitted.params), stop};
  if (!stop.stop_possible()) {
    // A caller that cannot give up waits for its slice whatever happens, so it runs the slice
    // itself: no hand-off to a slice thread and back (two wake-ups, which a loaded host
    // stretches to tens of microseconds each).
    const auto start = std::chrono::steady_clock::now();
    SliceResult slice = run_guarded(*runner_, manifest, *admitted.impl, call);
    std::optional<GovernorLease> lease(std::move(admitted.lease));
    return finish_slice(*journal_, invocation, manifest, std::move(slice), start, admitted.lock, lease);
  }
  auto handoff = std::make_shared<SliceHandoff>();
  handoff->lease.emplace(std::move(admitted.lease));
  handoff->lock = std::move(admitted.lock);

  const auto start = std::chrono::steady_clock::now();
  // The catalogue handle keeps the manifest alive for a slice that outlives its caller.
  slices_->submit(fmt::format("worker:{}", invocation.worker_id), runtime::current_task_context(),
                  [handoff, catalogue = catalogue_, &manifest, runner = runner_, impl = std::move(admitted.impl),
                   call = std::move(call)] {
                    SliceResult result = run_guarded(*runner, manifest, *impl, call);
                    std::optional<runtime::KeyedLockTable::Guard> lock;
                    std::optional<GovernorLease> lease;
                    {
                      std::lock_guard guard(handoff->mutex);
                      if (handoff->abandoned) {
                        lock = std::move(handoff->lock);
                        lease = std::move(handoff->lease);
                      } else {
                        handoff->result = std::move(result);
                      }
                    }
                    handoff->done.notify_all();
                    give_back(lock, lease);
                  });

  SliceResult slice;
  std::optional<runtime::KeyedLockTable::Guard> lock;
  std::optional<GovernorLease> lease;
  {
    std::unique_lock guard(handoff->mutex);
    handoff->done.wait(guard, stop, [&] { return handoff->result.has_value(); });
    if (!handoff->result) {
      handoff->abandoned = true;
      return worker_failure_result(invocation.invocation_id, WorkerErrorCode::Cancelled, "cancelled while running");
    }
    slice = std::move(*handoff->result);
    lock = std::move(handoff->lock);
    lease = std::move(handoff->lease);
  }
  return finish_slice(*journal_, invocation, manifest, std::move(slice), start, lock, lease);
}

std::shared_ptr<WorkerExecutionService> build_worker_execution_service(
    std::shared_ptr<const WorkerCatalogue> catalogue, std::span<const BuiltinWorkerGroup> groups) {
  WorkerImplRegistry impls;
  for (const BuiltinWorkerGroup& group : groups) {
    for (BuiltinWorker& worker : group.build()) {
      if (worker.impl) register_worker_impl(impls, worker.manifest.worker_id.text(), std::move(worker.impl));
    }
  }
  ExecutionServiceOptions options;
  options.sink = invocation_journal_sink();
  return std::make_shared<WorkerExecutionService>(std::move(catalogue), std::move(impls), std::move(options));
}

std::shared_ptr<WorkerExecutionService> worker_service() {
  return service_slot().get_or_install(
      [] { return build_worker_execution_service(worker_catalogue(), builtin_worker_groups()); });
}

std::shared_ptr<WorkerExecutionService> install_worker_service(std::shared_ptr<WorkerExecutionService> service) {
  return service_slot().install(std::move(service));
}

}  // namespace corvane::workers
