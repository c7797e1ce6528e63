#pragma once
// Shared by the worker tests: manifests built from JSON, a scripted implementation that the
// test drives (start, hold, finish, report a breach) and a journal sink that records.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "workers/execution_service.h"
#include "workers/worker_catalogue.h"
#include "workers/worker_impl.h"
#include "workers/worker_journal.h"
#include "workers/worker_manifest.h"

namespace corvane::workers::testing {

// A manifest object that passes every rule: one optional scoped string parameter "path".
json::Value manifest_json(std::string worker_id, std::string capability = "write",
                          std::vector<std::string> zones = {"sandbox"}, std::uint32_t ceiling_mb = 64);
WorkerManifest manifest_of(const json::Value& value);

// Runs block until the test lets them finish (when holding), counting starts and the most
// runs seen at once; each run returns `result` with the call's params as output.
class FakeWorkerImpl final : public WorkerImpl {
 public:
  explicit FakeWorkerImpl(bool hold = false) : hold_(hold) {}

  WorkerResult run(const WorkerCall& call) const override;

  // Lets `count` held runs finish.
  void finish(int count = 1);
  // Waits until `count` runs have started; false after five seconds.
  bool wait_started(int count) const;
  int started() const;
  int most_at_once() const;
  std::vector<WorkerCall> calls() const;

  WorkerResult result;  // set before the first run

 private:
  const bool hold_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int started_ = 0;
  mutable int running_ = 0;
  mutable int most_ = 0;
  mutable int permits_ = 0;
  mutable std::vector<WorkerCall> calls_;
};

class RecordingSink final : public WorkerJournalSink {
 public:
  void record(const WorkerJournalRecord& record) override;
  std::vector<WorkerJournalRecord> records() const;

 private:
  mutable std::mutex mutex_;
  std::vector<WorkerJournalRecord> records_;
};

// A service over `manifests`, each run by `impl`, with workspace "ws-1" registered. Its
// journal goes to `sink`, or to the invocation journal when asked.
struct ServiceFixture {
  enum class Journal { Recorded, Forwarded };
  explicit ServiceFixture(std::vector<json::Value> manifests, std::shared_ptr<FakeWorkerImpl> impl,
                          Journal journal = Journal::Recorded);

  std::shared_ptr<FakeWorkerImpl> impl;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<WorkerExecutionService> service;
};

// A call of `worker_id` in the sandbox, granted, in workspace "ws-1".
invocation::targets::WorkerInvocation call_of(std::string worker_id, json::Value params = json::Value::object(),
                                              std::string invocation_id = "wi-1");

}  // namespace corvane::workers::testing
