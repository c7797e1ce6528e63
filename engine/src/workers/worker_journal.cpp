/*
 * Turns invocations into journal records, keeps the latest in memory and passes each to the sink,
 * if one is set. Denials and outcomes start from the same base record, add their own fields and
 * meet in append, which numbers, forwards and stores the record under one lock.
 */
#include "workers/worker_journal.h"

namespace corvane::workers {
namespace {

using invocation::targets::WorkerInvocation;

class InvocationJournalSink final : public WorkerJournalSink {
 public:
  void record(const WorkerJournalRecord& record) override {
    invocation::journal::journal_record_worker_invocation(record);
  }
};

// Fills what both kinds of record share; kind and status are left for the caller to set.
// Parameters are reduced to their keys here, before anything reaches the journal.
WorkerJournalRecord record_of(const WorkerInvocation& invocation) {
  WorkerJournalRecord record;
  record.invocation_id = invocation.invocation_id;
  record.worker_id = invocation.worker_id;
  record.zone = std::string(invocation::zone_name(invocation.zone));
  record.grant_ref = invocation.grant_ref;
  record.param_keys = json::collect_map_keys(invocation.params);
  record.caller_node_id = invocation.caller.node_id;
  return record;
}

}  // namespace

std::shared_ptr<WorkerJournalSink> invocation_journal_sink() { return std::make_shared<InvocationJournalSink>(); }

bool WorkerJournal::set_sink(std::shared_ptr<WorkerJournalSink> sink) {
  std::lock_guard lock(mutex_);
  // The first sink stays; a later one is refused, not swapped in. Records appended before it was
  // set are not replayed to it.
  if (sink_) return false;
  sink_ = std::move(sink);
  return true;
}

void WorkerJournal::journal_worker_denied(const WorkerInvocation& invocation, std::string reason) {
  WorkerJournalRecord record = record_of(invocation);
  record.kind = "security";
  record.status = "denied";
  record.reason = std::move(reason);
  append(std::move(record));
}

void WorkerJournal::journal_worker_outcome(const WorkerInvocation& invocation, const WorkerManifest& manifest,
                                           invocation::targets::WorkerStatus status,
                                           const invocation::targets::WorkerUsage& usage) {
  WorkerJournalRecord record = record_of(invocation);
  record.kind = "invocation";
  record.capability_class = std::string(capability_class_name(manifest.capability_class));
  record.status = std::string(invocation::targets::worker_status_name(status));
  record.cpu_ms = usage.cpu_ms;
  record.wall_ms = usage.wall_ms;
  record.mem_peak_mb = usage.mem_peak_mb;
  append(std::move(record));
}

// With a bound of 2, the third append gets seq 2, drops seq 0, raises dropped_ to 1 and leaves 1
// and 2.
void WorkerJournal::append(WorkerJournalRecord record) {
  std::lock_guard lock(mutex_);
  record.seq = next_seq_++;
  // The sink sees the record after it is numbered and before it is moved into the list.
  if (sink_) sink_->record(record);
  if (records_.size() >= kept_) {
    records_.pop_front();
    ++dropped_;
  }
  records_.push_back(std::move(record));
}

std::vector<WorkerJournalRecord> WorkerJournal::records() const {
  std::lock_guard lock(mutex_);
  // Copied under the lock, so the caller's list is unaffected by later appends.
  return {records_.begin(), records_.end()};
}

std::uint64_t WorkerJournal::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace corvane::workers
