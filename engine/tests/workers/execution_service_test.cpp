// The execution service over a scripted implementation: each refusal in check order, the
// outcome of each run status, the journal (one denied record, seq across kinds, param keys,
// the bound of what memory keeps), the wall time, write locks by scoped value, the memory
// ceiling against the budget, and calls whose caller gives up while queued, while waiting for
// the lock or while running.

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "workers/worker_fixtures.h"

namespace corvane::workers::testing {
namespace {

using corvane::testing::eventually;
using invocation::targets::WorkerErrorCode;
using invocation::targets::WorkerInvocation;
using invocation::targets::WorkerOutcome;
using invocation::targets::WorkerStatus;

constexpr std::uint64_t kGiB = 1073741824;

// Runs `execute` on a thread of its own.
struct Running {
  std::stop_source stop;
  std::future<WorkerOutcome> outcome;

  Running(const WorkerExecutionService& service, WorkerInvocation call) {
    outcome = std::async(std::launch::async, [&service, call = std::move(call), token = stop.get_token()] {
      return service.execute(call, token);
    });
  }
  ~Running() {
    stop.request_stop();
    if (outcome.valid()) outcome.wait();
  }
  bool done() const { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

std::string error_of(const WorkerOutcome& outcome) { return outcome.error ? outcome.error->message : ""; }

TEST(ExecutionService, RefusalsInCheckOrder) {
  json::Value required = manifest_json("file.create", "write");
  required["parameters"][0]["required"] = true;
  json::Value both_zones = manifest_json("file.delete", "write", {"sandbox", "host"});
  ServiceFixture fixture({required, both_zones, manifest_json("file.huge", "write", {"sandbox"}, 4097)},
                         std::make_shared<FakeWorkerImpl>());
  struct Case {
    std::string name;
    WorkerInvocation call;
    WorkerErrorCode code;
    WorkerStatus status;
    std::string message;
  };
  auto with = [](WorkerInvocation call, auto edit) {
    edit(call);
    return call;
  };
  const std::vector<Case> cases = {
      {"unknown worker", call_of("file.nothing"), WorkerErrorCode::NotFound, WorkerStatus::Error, "no such worker"},
      {"params before grant", with(call_of("file.create", json::Value::array()), [](auto& c) { c.grant_ref = ""; }),
       WorkerErrorCode::ValidationFailed, WorkerStatus::Error, "params must be a JSON object"},
      {"missing param", call_of("file.create"), WorkerErrorCode::ValidationFailed, WorkerStatus::Error,
       "missing required param 'path'"},
      {"grant before zone",
       with(call_of("file.create", {{"path", "a"}}),
            [](auto& c) {
              c.grant_ref = "";
              c.zone = Zone::Host;
            }),
       WorkerErrorCode::Denied, WorkerStatus::Denied, "not authorized via gateway (missing-grant)"},
      {"undeclared zone", with(call_of("file.create", {{"path", "a"}}), [](auto& c) { c.zone = Zone::Host; }),
       WorkerErrorCode::Denied, WorkerStatus::Denied, "not authorized via gateway (undeclared-zone)"},
      {"host zone", with(call_of("file.delete"), [](auto& c) { c.zone = Zone::Host; }), WorkerErrorCode::Internal,
       WorkerStatus::Error, "host zone routed via HC (Phase 6)"},
      {"unknown workspace", with(call_of("file.delete"), [](auto& c) { c.workspace_id = "ws-9"; }),
       WorkerErrorCode::Internal, WorkerStatus::Error, "unknown workspace"},
      {"4097 MiB", call_of("file.huge"), WorkerErrorCode::ResourceExceeded, WorkerStatus::ResourceExceeded,
       "worker memory ceiling exceeds the whole worker budget"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerOutcome outcome = fixture.service->execute(c.call, {});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, c.code);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.error->message, c.message);
    EXPECT_EQ(outcome.evidence, nullptr);
  }
  EXPECT_EQ(fixture.impl->started(), 0);
  EXPECT_EQ(fixture.service->governor().reserved(), 0u);
  const auto records = fixture.sink->records();
  ASSERT_EQ(records.size(), 2u) << "only the two denials are journaled";
  EXPECT_EQ(records[0].reason, "missing-grant");
  EXPECT_EQ(records[0].zone, "host");
  EXPECT_EQ(records[1].reason, "undeclared-zone");
}

TEST(ExecutionService, MissingImplementation) {
  WorkerCatalogue catalogue;
  ASSERT_TRUE(catalogue.add(manifest_of(manifest_json("system.cursor.move", "write"))));
  WorkerExecutionService service(seal_worker_catalogue(std::move(catalogue)), {});
  service.register_workspace("ws-1", "/tmp");
  WorkerOutcome outcome = service.execute(call_of("system.cursor.move"), {});
  EXPECT_EQ(error_of(outcome), "no impl registered for worker");
}

TEST(ExecutionService, EveryRunStatusBecomesItsOutcome) {
  struct Case {
    std::string name;
    WorkerRunStatus status;
    json::Value evidence;
    WorkerStatus outcome;
    std::optional<WorkerErrorCode> code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"completed", WorkerCompleted{}, {{"bytes", 3}}, WorkerStatus::Ok, std::nullopt, ""},
      {"failed", WorkerFailed{"disk full"}, "not an object", WorkerStatus::Error, WorkerErrorCode::Internal,
       "disk full"},
      {"ceiling breached", WorkerMemoryCeilingBreached{}, nullptr, WorkerStatus::ResourceExceeded,
       WorkerErrorCode::ResourceExceeded, "memory ceiling breached \u2014 slice killed"},
      {"wall timeout", WorkerWallTimeoutExceeded{}, {{"idempotent", "kept?"}}, WorkerStatus::Timeout,
       WorkerErrorCode::Timeout, "wall timeout exceeded \u2014 slice killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value manifest = manifest_json("search.rank", "compute");
    manifest["idempotent"] = true;
    ServiceFixture fixture({manifest}, std::make_shared<FakeWorkerImpl>());
    fixture.impl->result.status = c.status;
    fixture.impl->result.evidence = c.evidence;
    fixture.impl->result.artifacts = {"out/a.txt"};
    fixture.impl->result.mem_peak_mb = 12;
    WorkerOutcome outcome = fixture.service->execute(call_of("search.rank", {{"path", " a "}}), {});
    EXPECT_EQ(outcome.status, c.outcome);
    EXPECT_EQ(outcome.error ? std::optional(outcome.error->code) : std::nullopt, c.code);
    EXPECT_EQ(error_of(outcome), c.message);
    ASSERT_TRUE(outcome.evidence.is_object());
    EXPECT_EQ(outcome.evidence["idempotent"], true);
    if (c.evidence.is_object() && c.evidence.contains("bytes")) {
      EXPECT_EQ(outcome.evidence["bytes"], 3);
    }
    EXPECT_EQ(outcome.artifacts, std::vector<std::string>{"out/a.txt"});
    EXPECT_EQ(outcome.output, (json::Value{{"path", " a "}}));
    EXPECT_EQ(outcome.usage.mem_peak_mb, 12u);
    const auto records = fixture.sink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, invocation::targets::worker_status_name(c.outcome));
    EXPECT_EQ(records[0].capability_class, "compute");
  }
}

class ThrowingImpl final : public WorkerImpl {
 public:
  WorkerResult run(const WorkerCall&) const override { throw std::runtime_error("lost the disk"); }
};

TEST(ExecutionService, ThrowingImplementationIsAFailedJoin) {
  WorkerCatalogue catalogue;
  ASSERT_TRUE(catalogue.add(manifest_of(manifest_json("search.rank", "compute"))));
  WorkerImplRegistry impls;
  register_worker_impl(impls, "search.rank", std::make_shared<ThrowingImpl>());
  WorkerExecutionService service(seal_worker_catalogue(std::move(catalogue)), std::move(impls));
  service.register_workspace("ws-1", "/tmp");
  WorkerOutcome outcome = service.execute(call_of("search.rank"), {});
  EXPECT_EQ(outcome.status, WorkerStatus::Error);
  EXPECT_EQ(error_of(outcome), "isolation join: lost the disk");
  EXPECT_EQ(service.journal().records().size(), 1u);
}

TEST(ExecutionService, CallReceivesWorkspaceDefaultsAndArtifacts) {
  json::Value manifest = manifest_json("file.create", "write");
  manifest["parameters"].push_back({{"name", "mode"}, {"type", "string"}, {"default", "w"}});
  ServiceFixture fixture({manifest}, std::make_shared<FakeWorkerImpl>());
  fixture.service->register_workspace("ws-1", "/tmp/replaced");
  WorkerInvocation call = call_of("file.create", {{"path", "a"}});
  call.input_artifacts = {"in/1"};
  ASSERT_EQ(fixture.service->execute(call, {}).status, WorkerStatus::Ok);
  const auto calls = fixture.impl->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].invocation_id, "wi-1");
  EXPECT_EQ(calls[0].worker_id, "file.create");
  EXPECT_EQ(calls[0].workspace_dir, "/tmp/replaced");
  EXPECT_EQ(calls[0].input_artifacts, std::vector<std::string>{"in/1"});
  EXPECT_EQ(calls[0].params, (json::Value{{"path", "a"}, {"mode", "w"}}));
}

TEST(ExecutionService, JournalNumbersDenialsAndOutcomesTogether) {
  ServiceFixture fixture({manifest_json("file.create", "write")}, std::make_shared<FakeWorkerImpl>());
  WorkerInvocation denied = call_of("file.create", {{"path", "a"}, {"content", "x"}}, "wi-0");
  denied.grant_ref = "";
  denied.zone = Zone::Host;
  fixture.service->execute(denied, {});
  fixture.service->execute(call_of("file.create", {{"path", "a"}}, "wi-1"), {});
  fixture.service->execute(denied, {});
  const auto records = fixture.sink->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records, fixture.service->journal().records());
  for (std::uint64_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].seq, i);
  EXPECT_EQ(records[0].kind, "security");
  EXPECT_EQ(records[0].status, "denied");
  EXPECT_EQ(records[0].capability_class, std::nullopt);
  EXPECT_EQ(records[0].param_keys, (std::vector<std::string>{"content", "path"}));
  EXPECT_EQ(records[1].kind, "invocation");
  EXPECT_EQ(records[1].status, "ok");
  EXPECT_EQ(records[1].reason, "");
  EXPECT_EQ(records[1].capability_class, "write");
  EXPECT_EQ(records[1].grant_ref, "g-1");
  EXPECT_EQ(records[1].caller_node_id, "node-1");
  EXPECT_EQ(records[1].zone, "sandbox");
}

TEST(ExecutionService, JournalKeepsTheNewestRecordsAndCountsWhatItLetGo) {
  // A long-lived engine journals every worker call: memory keeps a bounded tail while the sink
  // (the invocation journal on disk) still receives every record, numbered without gaps.
  WorkerJournal journal(3);
  auto sink = std::make_shared<RecordingSink>();
  ASSERT_TRUE(journal.set_sink(sink));
  const WorkerManifest manifest = manifest_of(manifest_json("file.create", "write"));
  struct Step {
    std::size_t appended;
    std::vector<std::uint64_t> kept;
    std::uint64_t dropped;
  };
  const Step steps[] = {{1, {0}, 0}, {3, {0, 1, 2}, 0}, {4, {1, 2, 3}, 1}, {10, {7, 8, 9}, 7}};
  std::size_t appended = 0;
  for (const Step& step : steps) {
    for (; appended < step.appended; ++appended) {
      auto call = call_of("file.create", {{"path", "a"}}, fmt::format("wi-{}", appended));
      if (appended % 2 == 0) {
        journal.journal_worker_denied(call, "missing-grant");
      } else {
        journal.journal_worker_outcome(call, manifest, WorkerStatus::Ok, {});
      }
    }
    std::vector<std::uint64_t> kept;
    for (const auto& record : journal.records()) kept.push_back(record.seq);
    EXPECT_EQ(kept, step.kept) << "after " << step.appended;
    EXPECT_EQ(journal.dropped(), step.dropped) << "after " << step.appended;
    EXPECT_EQ(sink->records().size(), step.appended);
  }
  EXPECT_EQ(journal.records().back().invocation_id, "wi-9");
  const auto forwarded = sink->records();
  for (std::uint64_t i = 0; i < forwarded.size(); ++i) EXPECT_EQ(forwarded[i].seq, i);
}

TEST(ExecutionService, WallTimeIsMeasuredWhenTheImplementationReportsNone) {
  ServiceFixture fixture({manifest_json("search.rank", "compute")}, std::make_shared<FakeWorkerImpl>(true));
  Running call(*fixture.service, call_of("search.rank"));
  ASSERT_TRUE(fixture.impl->wait_started(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  fixture.impl->finish();
  WorkerOutcome outcome = call.outcome.get();
  EXPECT_EQ(outcome.status, WorkerStatus::Ok);
  EXPECT_GE(outcome.usage.wall_ms, 30u);
  EXPECT_EQ(fixture.sink->records().at(0).wall_ms, outcome.usage.wall_ms);
}

TEST(ExecutionService, WritersOfOneScopedValueTakeTurns) {
  struct Case {
    std::string name;
    std::string capability;
    std::string second_path;
    int most_at_once;
  };
  const std::vector<Case> cases = {
      {"one value, trimmed", "write", " a.txt ", 1},
      {"two values", "write", "b.txt", 2},
      {"readers take no lock", "read", "a.txt", 2},
      {"compute takes no lock", "compute", "a.txt", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceFixture fixture({manifest_json("file.create", c.capability)}, std::make_shared<FakeWorkerImpl>(true));
    Running first(*fixture.service, call_of("file.create", {{"path", "a.txt"}}, "wi-1"));
    ASSERT_TRUE(fixture.impl->wait_started(1));
    Running second(*fixture.service, call_of("file.create", {{"path", c.second_path}}, "wi-2"));
    if (c.most_at_once == 2) {
      ASSERT_TRUE(fixture.impl->wait_started(2));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(fixture.impl->started(), 1);
    }
    fixture.impl->finish(2);
    EXPECT_EQ(first.outcome.get().status, WorkerStatus::Ok);
    EXPECT_EQ(second.outcome.get().status, WorkerStatus::Ok);
    EXPECT_EQ(fixture.impl->most_at_once(), c.most_at_once);
  }
}

TEST(ExecutionService, CeilingsQueueAgainstTheBudget) {
  ServiceFixture fixture({manifest_json("media.image.generate", "compute", {"sandbox"}, 3072),
                          manifest_json("media.audio.generate", "compute", {"sandbox"}, 4096)},
                         std::make_shared<FakeWorkerImpl>(true));
  Running first(*fixture.service, call_of("media.image.generate", json::Value::object(), "wi-1"));
  ASSERT_TRUE(fixture.impl->wait_started(1));
  Running second(*fixture.service, call_of("media.image.generate", json::Value::object(), "wi-2"));
  ASSERT_TRUE(eventually([&] { return fixture.service->governor().queued() == 1; }));
  fixture.impl->finish();
  EXPECT_EQ(first.outcome.get().status, WorkerStatus::Ok);
  ASSERT_TRUE(fixture.impl->wait_started(2));
  EXPECT_EQ(fixture.service->governor().reserved(), 3 * kGiB);
  fixture.impl->finish();
  EXPECT_EQ(second.outcome.get().status, WorkerStatus::Ok);

  Running whole(*fixture.service, call_of("media.audio.generate"));
  ASSERT_TRUE(fixture.impl->wait_started(3));
  EXPECT_EQ(fixture.service->governor().reserved(), 4 * kGiB);
  fixture.impl->finish();
  EXPECT_EQ(whole.outcome.get().status, WorkerStatus::Ok);
  EXPECT_EQ(fixture.service->governor().reserved(), 0u);
}

TEST(ExecutionService, CallerGivingUpWhileQueuedOrWaitingForTheLock) {
  ServiceFixture fixture({manifest_json("file.create", "write", {"sandbox"}, 3072),
                          manifest_json("file.edit.md", "write", {"sandbox"}, 64)},
                         std::make_shared<FakeWorkerImpl>(true));
  Running holder(*fixture.service, call_of("file.create", {{"path", "a"}}, "wi-1"));
  ASSERT_TRUE(fixture.impl->wait_started(1));

  Running queued(*fixture.service, call_of("file.create", {{"path", "b"}}, "wi-2"));
  ASSERT_TRUE(eventually([&] { return fixture.service->governor().queued() == 1; }));
  queued.stop.request_stop();
  WorkerOutcome gave_up = queued.outcome.get();
  EXPECT_EQ(gave_up.status, WorkerStatus::Cancelled);
  EXPECT_EQ(error_of(gave_up), "cancelled while queued");
  EXPECT_EQ(fixture.service->governor().queued(), 0u);

  // Another worker writing the same target waits for the holder's lock, then gives up.
  Running locked(*fixture.service, call_of("file.edit.md", {{"path", "a"}}, "wi-3"));
  ASSERT_TRUE(eventually([&] { return fixture.service->governor().reserved() == 3 * kGiB + 64 * 1048576ULL; }));
  locked.stop.request_stop();
  EXPECT_EQ(error_of(locked.outcome.get()), "cancelled while waiting for the write lock");
  EXPECT_EQ(fixture.service->governor().reserved(), 3 * kGiB);

  fixture.impl->finish();
  EXPECT_EQ(holder.outcome.get().status, WorkerStatus::Ok);
  EXPECT_EQ(fixture.impl->started(), 1);
  EXPECT_EQ(fixture.sink->records().size(), 1u) << "calls given up are not journaled";
}

TEST(ExecutionService, AbandonedRunningSliceKeepsItsLeaseAndLock) {
  ServiceFixture fixture({manifest_json("file.create", "write", {"sandbox"}, 3072),
                          manifest_json("file.edit.md", "write", {"sandbox"}, 64)},
                         std::make_shared<FakeWorkerImpl>(true));
  auto abandoned = std::make_unique<Running>(*fixture.service, call_of("file.create", {{"path", "a"}}, "wi-1"));
  ASSERT_TRUE(fixture.impl->wait_started(1));
  abandoned->stop.request_stop();
  WorkerOutcome outcome = abandoned->outcome.get();
  EXPECT_EQ(outcome.status, WorkerStatus::Cancelled);
  EXPECT_EQ(error_of(outcome), "cancelled while running");
  EXPECT_EQ(fixture.service->governor().reserved(), 3 * kGiB) << "the slice still runs";

  // A second writer of the same target is admitted but waits for the lock; a third slice
  // does not fit beside the abandoned one.
  Running writer(*fixture.service, call_of("file.edit.md", {{"path", "a"}}, "wi-2"));
  ASSERT_TRUE(eventually([&] { return fixture.service->governor().reserved() == 3 * kGiB + 64 * 1048576ULL; }));
  Running third(*fixture.service, call_of("file.create", {{"path", "c"}}, "wi-3"));
  ASSERT_TRUE(eventually([&] { return fixture.service->governor().queued() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(fixture.impl->started(), 1);

  fixture.impl->finish();  // the abandoned implementation returns and gives both back
  ASSERT_TRUE(fixture.impl->wait_started(3));
  fixture.impl->finish(2);
  EXPECT_EQ(writer.outcome.get().status, WorkerStatus::Ok);
  EXPECT_EQ(third.outcome.get().status, WorkerStatus::Ok);
  const auto records = fixture.sink->records();
  ASSERT_EQ(records.size(), 2u) << "nothing is journaled for the abandoned call";
  for (const auto& record : records) EXPECT_NE(record.invocation_id, "wi-1");
  EXPECT_EQ(fixture.service->governor().reserved(), 0u);
}

}  // namespace
}  // namespace corvane::workers::testing
