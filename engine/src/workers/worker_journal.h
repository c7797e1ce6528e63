#pragma once
// The execution service's journal: one record per denial and per slice that ran, numbered
// from 0 across both kinds and handed, as it is appended, to a sink set once (boot's sink
// forwards each record to the invocation journal as a "wes" feed event, which keeps them on
// disk). Only the most recent records stay in memory, so a long-lived engine does not grow
// with every worker call; `dropped` counts the older ones let go. Records carry parameter
// keys, never parameter values.
//
// Safe from any thread: one mutex guards the list and the sink, and is held while the sink
// runs, so records reach the sink in sequence order.

#include <cstddef>
#include <cstdint>
#include <deque>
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
  // How many records stay in memory unless the journal is built with another bound (at least 1).
  static constexpr std::size_t kKeptRecords = 1024;

  explicit WorkerJournal(std::size_t kept = kKeptRecords) : kept_(kept == 0 ? 1 : kept) {}

  // Sets the sink unless one is set; false when one was.
  bool set_sink(std::shared_ptr<WorkerJournalSink> sink);

  // A "security" record with status "denied" and `reason` ("missing-grant", "undeclared-zone").
  void journal_worker_denied(const invocation::targets::WorkerInvocation& invocation, std::string reason);
  // An "invocation" record with the manifest's class, the outcome's status and the usage.
  void journal_worker_outcome(const invocation::targets::WorkerInvocation& invocation, const WorkerManifest& manifest,
                              invocation::targets::WorkerStatus status, const invocation::targets::WorkerUsage& usage);

  // The records kept, oldest first; their sequence numbers go on from those dropped.
  std::vector<WorkerJournalRecord> records() const;
  // How many records were let go from memory, oldest first, to keep the bound.
  std::uint64_t dropped() const;

 private:
  void append(WorkerJournalRecord record);

  const std::size_t kept_;  // set at construction
  mutable std::mutex mutex_;
  std::deque<WorkerJournalRecord> records_;  // guarded by mutex_; at most kept_
  std::uint64_t next_seq_ = 0;               // guarded by mutex_
  std::uint64_t dropped_ = 0;                // guarded by mutex_
  std::shared_ptr<WorkerJournalSink> sink_;  // guarded by mutex_; set once
};

}  // namespace corvane::workers
