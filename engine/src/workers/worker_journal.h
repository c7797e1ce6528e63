#pragma once
// The execution service's journal: one record per denial and per slice that ran, numbered
// from 0 across both kinds, kept in memory for the life of the process and handed, as it is
// appended, to a sink set once (boot's sink forwards each record to the invocation journal
// as a "wes" feed event). Records carry parameter keys, never parameter values.
//
// Safe from any thread: one mutex guards the list and the sink, and is held while the sink
// runs, so records reach the sink in sequence order.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "invocation/journal/journal_feeds.h"
#include "invocation/targets/worker_execution.h"
#include "workers/worker_manifest.h"

namespace corvane::workers {

using WorkerJournalRecord = invocation::journal::WorkerJournalRecord;

// Receives each record as it is appended; must not append to the journal it serves.
class WorkerJournalSink {
 public:
  virtual ~WorkerJournalSink() = default;
  virtual void record(const WorkerJournalRecord& record) = 0;
};

// The sink the service is built with: `journal_record_worker_invocation` under the
// appending thread's trace context.
std::shared_ptr<WorkerJournalSink> invocation_journal_sink();

class WorkerJournal {
 public:
  // Sets the sink unless one is set; false when one was.
  bool set_sink(std::shared_ptr<WorkerJournalSink> sink);

  // A "security" record with status "denied" and `reason` ("missing-grant", "undeclared-zone").
  void journal_worker_denied(const invocation::targets::WorkerInvocation& invocation, std::string reason);
  // An "invocation" record with the manifest's class, the outcome's status and the usage.
  void journal_worker_outcome(const invocation::targets::WorkerInvocation& invocation, const WorkerManifest& manifest,
                              invocation::targets::WorkerStatus status, const invocation::targets::WorkerUsage& usage);

  std::vector<WorkerJournalRecord> records() const;

 private:
  void append(WorkerJournalRecord record);

  mutable std::mutex mutex_;
  std::vector<WorkerJournalRecord> records_;  // guarded by mutex_
  std::shared_ptr<WorkerJournalSink> sink_;   // guarded by mutex_; set once
};

}  // namespace corvane::workers
