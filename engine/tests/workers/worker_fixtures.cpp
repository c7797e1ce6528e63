/*
 * Builds the manifests, calls and services that the worker tests share, and gives the bodies of
 * the scripted implementation and the recording sink. A fixture reads each JSON manifest,
 * registers the same implementation under its worker id and starts one service over the resulting
 * catalogue. The implementation keeps its counters, permits and call list under one mutex and
 * signals changes through one condition variable, so a test thread can steer runs that are blocked
 * on other threads.
 */
#include "workers/worker_fixtures.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace corvane::workers::testing {

json::Value manifest_json(std::string worker_id, std::string capability, std::vector<std::string> zones,
                          std::uint32_t ceiling_mb) {
  // An id that does not parse yields an empty group path instead of a failure here, so a bad id is
  // left to the reader to report. "file.read.raw" gives ["file", "read"].
  auto group = WorkerId::parse(worker_id);
  return {{"workerId", worker_id},
          {"groupPath", group ? group->group() : std::vector<std::string>{}},
          {"displayName", "Test worker"},
          {"version", "1.0.0"},
          {"capabilityClass", std::move(capability)},
          {"zones", std::move(zones)},
          {"description", "A worker the tests build."},
          {"usage", {{"whenToUse", "In tests."}}},
          {"parameters", json::Value::array({{{"name", "path"}, {"type", "string"}, {"scoped", true}}})},
          {"output", {{"kind", "structured"}}},
          {"resourceProfile", {{"memoryCeilingMb", ceiling_mb}}}};
}

WorkerManifest manifest_of(const json::Value& value) {
  auto manifest = read_worker_manifest(value);
  EXPECT_TRUE(manifest) << manifest.error().message();
  // The expectation above does not stop the test, so a failed read still has to return something:
  // a default manifest.
  return manifest ? *manifest : WorkerManifest{};
}

WorkerResult FakeWorkerImpl::run(const WorkerCall& call) const {
  std::unique_lock lock(mutex_);
  calls_.push_back(call);
  ++started_;
  // The run counts itself before the maximum is taken: with one run inside, a second makes
  // running_ 2 and most_ 2.
  most_ = std::max(most_, ++running_);
  changed_.notify_all();
  if (hold_) {
    // Waiting releases the mutex, so further runs can start while this one is held. Permits are
    // counted, so a finish() that comes before the run is not lost.
    changed_.wait(lock, [&] { return permits_ > 0; });
    --permits_;
  }
  --running_;
  WorkerResult out = result;
  if (out.output.is_null()) out.output = call.params;
  return out;
}

void FakeWorkerImpl::finish(int count) {
  {
    std::lock_guard lock(mutex_);
    permits_ += count;
  }
  // Runs and wait_started() share this condition variable, so waking a single waiter could pick
  // one that has no use for the permit.
  changed_.notify_all();
}

bool FakeWorkerImpl::wait_started(int count) const {
  std::unique_lock lock(mutex_);
  // Counts starts since construction, finished runs included, not the runs now active.
  return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return started_ >= count; });
}

int FakeWorkerImpl::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

int FakeWorkerImpl::most_at_once() const {
  std::lock_guard lock(mutex_);
  return most_;
}

std::vector<WorkerCall> FakeWorkerImpl::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingSink::record(const WorkerJournalRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

std::vector<WorkerJournalRecord> RecordingSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

ServiceFixture::ServiceFixture(std::vector<json::Value> manifests, std::shared_ptr<FakeWorkerImpl> fake,
                               Journal journal)
    : impl(std::move(fake)) {
  WorkerCatalogue catalogue;
  WorkerImplRegistry impls;
  for (const json::Value& value : manifests) {
    WorkerManifest manifest = manifest_of(value);
    // The id is read here because the next statement moves the manifest away.
    register_worker_impl(impls, manifest.worker_id.text(), impl);
    auto added = catalogue.add(std::move(manifest));
    EXPECT_TRUE(added) << added.error().display();
  }
  ExecutionServiceOptions options;
  // With Forwarded the service never gets `sink`, so the fixture's own records stay empty.
  options.sink = journal == Journal::Recorded ? std::shared_ptr<WorkerJournalSink>(sink) : invocation_journal_sink();
  service = std::make_shared<WorkerExecutionService>(seal_worker_catalogue(std::move(catalogue)), std::move(impls),
                                                     std::move(options));
  service->register_workspace("ws-1", "/tmp/ws-1");
}

invocation::targets::WorkerInvocation call_of(std::string worker_id, json::Value params, std::string invocation_id) {
  invocation::targets::WorkerInvocation call;
  call.invocation_id = std::move(invocation_id);
  call.worker_id = std::move(worker_id);
  call.zone = Zone::Sandbox;
  call.params = std::move(params);
  call.grant_ref = "g-1";
  call.workspace_id = "ws-1";
  call.caller.node_id = "node-1";
  return call;
}

}  // namespace corvane::workers::testing
