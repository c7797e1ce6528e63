// A worker call through the process-wide gateway and the worker target into the execution
// service: the grant evaluator and the target read the catalogue's registry, the test
// implementation runs, one "wes" feed event lands in the invocation journal, and a stop
// handed to the target reaches the service's wait.

#include <gtest/gtest.h>

#include <future>

#include "invocation/gateway/global_gateway.h"
#include "invocation/grant/worker_gate_state.h"
#include "invocation/journal/invocation_journal.h"
#include "invocation/targets/worker_target.h"
#include "support/scoped_worker_gate.h"
#include "workers/worker_fixtures.h"

namespace corvane::workers::testing {
namespace {

using corvane::testing::eventually;

// The worker id goes in twice, as the target reference and inside the call body. The principal's
// "thread-w" is the key under which the feed test later looks up its journal entries.
invocation::Invocation worker_invocation(const std::string& worker_id, std::string invocation_id,
                                         std::string grant_ref) {
  json::Value call = {{"invocationId", std::move(invocation_id)},
                      {"workerId", worker_id},
                      {"zone", "sandbox"},
                      {"params", {{"path", "README.md"}}},
                      {"grantRef", std::move(grant_ref)},
                      {"workspaceId", "ws-1"}};
  return invocation::Invocation::create(invocation::Principal{"thread-w", "cli"}, invocation::TargetKind::Worker,
                                        invocation::TargetRef{worker_id, "invoke"}, {{"invocation", std::move(call)}});
}

// A service over one compute worker, installed where the worker target finds it.
struct InstalledService {
  ServiceFixture fixture;
  invocation::grant::SharedWorkerRegistry previous_registry;
  std::shared_ptr<const invocation::targets::WorkerExecutionService> previous_service;

  // The fixture is built first, because both installs take their value from its service. Each
  // install hands back what was there before, and the two results are kept for the destructor. The
  // ceiling is a parameter so that a test can choose whether two runs fit in memory together.
  InstalledService(std::shared_ptr<FakeWorkerImpl> impl, std::uint32_t ceiling_mb)
      : fixture({manifest_json("doc.markdown.render", "compute", {"sandbox"}, ceiling_mb)}, std::move(impl),
                ServiceFixture::Journal::Forwarded) {
    previous_registry = invocation::targets::install_live_worker_registry(fixture.service->catalogue().registry_view());
    previous_service = invocation::targets::install_worker_execution_service(fixture.service);
  }
  // Registry and service are process-wide, so leaving them in place would leak this worker into
  // later tests. The body runs before the members are destroyed, so the previous service is back
  // in place before the fixture drops its own reference.
  ~InstalledService() {
    invocation::targets::install_live_worker_registry(previous_registry);
    invocation::targets::install_worker_execution_service(previous_service);
  }
};

TEST(WorkerGateway, CallRunsTheImplementationAndLeavesOneFeedEvent) {
  auto impl = std::make_shared<FakeWorkerImpl>();
  InstalledService installed(impl, 64);
  const auto registry = invocation::targets::live_worker_registry();
  // The gate is built from the live registry, so the service must be installed first. Being
  // declared later it is also destroyed first, while that installation still stands.
  corvane::testing::ScopedWorkerGate gate(registry);
  // Compares addresses, not contents: the gate must look at the very registry object that the
  // target reads.
  EXPECT_EQ(&invocation::grant::installed_worker_gate_state()->registry(), registry.get());

  // The grant reference is left empty on purpose; the check on the journal record below shows that
  // it was filled in on the way.
  auto outcome = invocation::gateway::global_gateway()->invoke(worker_invocation("doc.markdown.render", "wi-gw", ""));
  ASSERT_EQ(outcome.variant, invocation::OutcomeVariant::Ok)
      << outcome.detail.dump() << (outcome.denial ? outcome.denial->policy + ": " + outcome.denial->reason : "");
  // The fake has no output set, so it returns the call's params, which shows that they arrived
  // unchanged.
  EXPECT_EQ(outcome.result, (json::Value{{"path", "README.md"}}));
  EXPECT_EQ(outcome.detail["worker"]["evidence"], (json::Value{{"idempotent", false}}));
  EXPECT_EQ(impl->started(), 1);
  const auto records = installed.fixture.service->journal().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].grant_ref.empty()) << "the grant evaluator wrote the grant reference";

  std::vector<json::Value> feeds;
  for (const auto& entry : invocation::journal::journal_thread_entries("thread-w")) {
    // The thread's journal can hold other kinds of entry, so only feed events are collected and
    // counted.
    if (const auto* feed = std::get_if<invocation::FeedEvent>(&entry.event)) {
      EXPECT_EQ(feed->source, invocation::FeedSource::Wes);
      feeds.push_back(feed->detail);
    }
  }
  ASSERT_EQ(feeds.size(), 1u);
  EXPECT_EQ(feeds[0]["invocationId"], "wi-gw");
  EXPECT_EQ(feeds[0]["status"], "ok");
  EXPECT_EQ(feeds[0]["capabilityClass"], "compute");
  EXPECT_FALSE(feeds[0].contains("reason"));
}

TEST(WorkerGateway, StopThroughTheTargetReachesTheGovernorWait) {
  auto impl = std::make_shared<FakeWorkerImpl>(true);
  // One run fits the governor's 4 GiB, two do not: 3072 + 3072 = 6144 MiB against 4096. The second
  // call therefore has to queue while the first is held.
  InstalledService installed(impl, 3072);
  const invocation::targets::WorkerTarget target;
  std::stop_source first_stop;
  auto first = std::async(std::launch::async, [&] {
    return target.invoke(worker_invocation("doc.markdown.render", "wi-1", "g-1"), first_stop.get_token());
  });
  // The first run must hold its memory before the second call is made; otherwise either of them
  // could end up in the queue.
  ASSERT_TRUE(impl->wait_started(1));

  std::stop_source stop;
  auto queued = std::async(std::launch::async, [&] {
    return target.invoke(worker_invocation("doc.markdown.render", "wi-2", "g-1"), stop.get_token());
  });
  // The stop is sent only once the call is known to be queued, since the message checked below
  // belongs to a stop during that wait.
  ASSERT_TRUE(eventually([&] { return installed.fixture.service->governor().queued() == 1; }));
  stop.request_stop();
  // The first run is still held here, so no memory has been freed and the queued call can only
  // return because of the stop.
  auto outcome = queued.get();
  EXPECT_EQ(outcome.variant, invocation::OutcomeVariant::Error);
  EXPECT_EQ(outcome.detail["worker"]["cancelled"], true);
  EXPECT_EQ(outcome.detail["worker"]["error"]["message"], "cancelled while queued");

  // One permit is enough, because the cancelled call never reached the implementation. Without it
  // the first run would stay blocked and get() would not return.
  impl->finish();
  EXPECT_EQ(first.get().variant, invocation::OutcomeVariant::Ok);
}

}  // namespace
}  // namespace corvane::workers::testing
