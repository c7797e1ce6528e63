#pragma once
// The worker execution service: runs one worker call, a slice, from the lookup of its
// manifest to a journaled outcome. In order: catalogue, parameters, grant and zone (a denial
// is journaled), the host zone, implementation and workspace lookups, the ceiling against the
// memory budget, admission by the governor, the write lock of a writing worker, the run on a
// slice thread, the measured wall time, the outcome and its journal record, then the lock and
// the lease given back. Every refusal is an outcome, never an error.
//
// `execute` blocks its caller and waits with the caller's stop token. A stop while queued or
// while waiting for the write lock gives everything back and returns a cancelled outcome. A
// stop while the implementation runs returns a cancelled outcome at once, but the slice keeps
// its lease and write lock until the implementation returns, so memory stays accounted and no
// second writer enters the same target meanwhile; an abandoned call is not journaled.
//
// Owns the slice threads (a `runtime::TaskPool`): destruction waits for every running slice.
// Set at construction, then read-only: catalogue, implementations, runner, governor, journal.
// The workspace registry has its own mutex; the governor, the write-lock table and the journal
// guard themselves; no two of these locks are held at once, none across a wait. Safe from any
// thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "invocation/targets/worker_execution.h"
#include "runtime/keyed_lock_table.h"
#include "runtime/task_pool.h"
#include "workers/slice_runner.h"
#include "workers/worker_catalogue.h"
#include "workers/worker_governor.h"
#include "workers/worker_journal.h"

namespace corvane::workers {

// Worker id to the implementation that runs it.
using WorkerImplRegistry = std::unordered_map<std::string, std::shared_ptr<const WorkerImpl>>;

// Records `impl` under `worker_id`, replacing an earlier one.
void register_worker_impl(WorkerImplRegistry& registry, std::string worker_id, std::shared_ptr<const WorkerImpl> impl);

struct ExecutionServiceOptions {
  std::uint64_t budget_bytes = WorkerGovernor::kDefaultBudgetBytes;
  std::size_t slice_threads = 16;             // slices running at once; more wait for a thread
  std::shared_ptr<const SliceRunner> runner;  // null: the in-process runner
  std::shared_ptr<WorkerJournalSink> sink;    // null: records stay in the service's journal
};

class WorkerExecutionService final : public invocation::targets::WorkerExecutionService {
 public:
  WorkerExecutionService(std::shared_ptr<const WorkerCatalogue> catalogue, WorkerImplRegistry impls,
                         ExecutionServiceOptions options = {});
  ~WorkerExecutionService() override;
  WorkerExecutionService(const WorkerExecutionService&) = delete;
  WorkerExecutionService& operator=(const WorkerExecutionService&) = delete;

  invocation::targets::WorkerOutcome execute(const invocation::targets::WorkerInvocation& invocation,
                                             std::stop_token stop) const override;

  // Records the root directory of a workspace, replacing an earlier root for the same id.
  void register_workspace(std::string workspace_id, std::filesystem::path root);

  const WorkerCatalogue& catalogue() const { return *catalogue_; }
  const WorkerGovernor& governor() const { return *governor_; }
  const WorkerJournal& journal() const { return *journal_; }

 private:
  struct Admitted;
  invocation::targets::WorkerOutcome deny(const invocation::targets::WorkerInvocation& invocation,
                                          std::string reason) const;
  std::optional<std::filesystem::path> workspace_root(const std::string& workspace_id) const;
  std::optional<std::string> write_lock_key(const invocation::targets::WorkerInvocation& invocation,
                                            const WorkerManifest& manifest, const json::Value& params) const;
  invocation::targets::WorkerOutcome run_slice(const invocation::targets::WorkerInvocation& invocation,
                                               const WorkerManifest& manifest, Admitted admitted,
                                               std::stop_token stop) const;

  const std::shared_ptr<const WorkerCatalogue> catalogue_;
  const WorkerImplRegistry impls_;
  const std::shared_ptr<const SliceRunner> runner_;
  const std::shared_ptr<WorkerGovernor> governor_;
  const std::shared_ptr<WorkerJournal> journal_;
  const std::unique_ptr<runtime::KeyedLockTable> write_locks_;

  mutable std::mutex workspaces_mutex_;
  std::unordered_map<std::string, std::filesystem::path> workspaces_;  // guarded by workspaces_mutex_

  // Last: destroyed first, so every slice has ended before the members it reads go.
  const std::unique_ptr<runtime::TaskPool> slices_;
};

// The service over `catalogue` with the implementations of `groups`, forwarding its journal
// to the invocation journal.
std::shared_ptr<WorkerExecutionService> build_worker_execution_service(
    std::shared_ptr<const WorkerCatalogue> catalogue, std::span<const BuiltinWorkerGroup> groups);

// The process-wide service: the one installed, else built on the first call over
// `worker_catalogue()` and the built-in groups.
std::shared_ptr<WorkerExecutionService> worker_service();
// Replaces the process-wide service (tests); returns the previous one.
std::shared_ptr<WorkerExecutionService> install_worker_service(std::shared_ptr<WorkerExecutionService> service);

}  // namespace corvane::workers
