// The worker target over a fake execution service and a live registry the test installs:
// strict decoding, the target-id check, the elevated re-check, the mapping of every status,
// readiness, and a worker call through the process-wide default gateway to the stand-in.

#include <gtest/gtest.h>

#include "invocation/gateway/global_gateway.h"
#include "invocation/grant/worker_gate_state.h"
#include "invocation/targets/worker_target.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "support/scripted_research.h"

namespace corvane::invocation::testing {
namespace {

using corvane::testing::FakeWorkerExecutionService;
using grant::WorkerGrantView;
using grant::WorkerRegistry;
using targets::WorkerErrorCode;
using targets::WorkerOutcome;
using targets::WorkerStatus;

// Builds the object form with only the keys that decoding needs. Caller, input artifacts and
// priority are left out, so calls built here also exercise their defaults.
json::Value worker_call(std::string worker_id, std::string grant_ref = "g-1") {
  return {{"invocationId", "wi-1"},
          {"workerId", std::move(worker_id)},
          {"zone", "sandbox"},
          {"params", {{"path", "a.txt"}}},
          {"grantRef", std::move(grant_ref)},
          {"workspaceId", "ws-1"}};
}

// The target id and the worker id inside the payload are given separately, which lets a test make
// them disagree.
Invocation worker_invocation(std::string target_id, json::Value payload) {
  return make_invocation(TargetKind::Worker, "thread-1", std::move(target_id), "run", std::move(payload));
}

// Each manifest is filed under its own worker_id. The result is const, so tests change the live
// registry by installing another one, not by editing this one.
std::shared_ptr<const WorkerRegistry> registry_of(std::vector<WorkerGrantView> manifests) {
  auto registry = std::make_shared<WorkerRegistry>();
  for (auto& manifest : manifests) registry->emplace(manifest.worker_id, manifest);
  return registry;
}

// The sandbox zone matches the one in worker_call. The default gateway test relies on that,
// because its call has to pass the grant floor.
WorkerGrantView manifest(std::string id, bool elevated = false) {
  WorkerGrantView out;
  out.worker_id = std::move(id);
  out.capability_class = OperationClass::Read;
  out.zones = {Zone::Sandbox};
  out.elevated = elevated;
  return out;
}

// The registry and the service are process-wide. Each install returns what it replaced, and the
// fixture keeps those values so that TearDown can put them back for later tests.
struct WorkerTargetTest : ::testing::Test {
  std::shared_ptr<FakeWorkerExecutionService> service = std::make_shared<FakeWorkerExecutionService>();
  targets::WorkerTarget target;
  grant::SharedWorkerRegistry previous_registry;
  std::shared_ptr<const targets::WorkerExecutionService> previous_service;

  void SetUp() override {
    // One ordinary and one elevated worker, so that the elevated re-check has something to tell
    // apart.
    previous_registry =
        targets::install_live_worker_registry(registry_of({manifest("doc.render"), manifest("sys.admin", true)}));
    previous_service = targets::install_worker_execution_service(service);
  }
  void TearDown() override {
    targets::install_live_worker_registry(previous_registry);
    targets::install_worker_execution_service(previous_service);
  }
};

TEST_F(WorkerTargetTest, DecodeTable) {
  // The array form is positional: invocation id, worker id, zone, params, caller, grant, input
  // artifacts, workspace and priority. The order must match the decoder's. The call is taken by
  // value, so indexing it cannot alter the caller's object.
  auto as_array = [](json::Value call) {
    return json::Value::array({call["invocationId"], call["workerId"], call["zone"], call["params"], json::Value::object(),
                               call["grantRef"], json::Value::array({"art-1"}), call["workspaceId"], "interactive"});
  };
  json::Value no_params = worker_call("doc.render");
  no_params.erase("params");
  json::Value unknown_zone = worker_call("doc.render");
  unknown_zone["zone"] = "cloud";
  // One element beyond the nine that the array form takes.
  json::Value ten = as_array(worker_call("doc.render"));
  ten.push_back("extra");
  json::Value bad_priority = worker_call("doc.render");
  bad_priority["priority"] = "urgent";

  struct Case {
    std::string name;
    json::Value payload;
    std::string error;  // empty: reaches the service
  };
  // Too many and too few elements give different messages. A payload that is not an object is
  // reported like one that lacks the invocation key, because neither has an invocation to decode.
  const std::vector<Case> cases = {
      {"optional keys left out", {{"invocation", worker_call("doc.render")}}, ""},
      {"nine elements", {{"invocation", as_array(worker_call("doc.render"))}}, ""},
      {"no params", {{"invocation", no_params}}, "worker invocation decode: missing field `params`"},
      {"ten elements", {{"invocation", ten}},
       "worker invocation decode: invalid length 10, expected fewer elements in array"},
      {"three elements", {{"invocation", json::Value::array({"wi", "doc.render", "sandbox"})}},
       "worker invocation decode: invalid length 3, expected struct WorkerInvocation with 9 elements"},
      {"unknown zone", {{"invocation", unknown_zone}}, "worker invocation decode: unknown variant `cloud`"},
      {"unknown priority", {{"invocation", bad_priority}}, "worker invocation decode: unknown variant `urgent`"},
      {"no invocation key", {{"call", worker_call("doc.render")}}, "worker payload missing 'invocation'"},
      {"payload not an object", json::Value::array({worker_call("doc.render")}), "worker payload missing 'invocation'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is taken before each call, so a case checks its own effect on the service and not
    // the total so far.
    const std::size_t before = service->seen().size();
    InvocationOutcome outcome = target.invoke(worker_invocation("doc.render", c.payload), {});
    if (c.error.empty()) {
      EXPECT_EQ(outcome.variant, OutcomeVariant::Ok);
      ASSERT_EQ(service->seen().size(), before + 1);
    } else {
      EXPECT_EQ(outcome.variant, OutcomeVariant::Error);
      // rfind with position 0 is a prefix test: the detail must begin with the expected text, and
      // whatever follows it is not checked.
      EXPECT_EQ(outcome.detail["detail"].get<std::string>().rfind(c.error, 0), 0u) << outcome.detail.dump();
      EXPECT_EQ(service->seen().size(), before);
    }
  }
  const auto seen = service->seen();
  // Only the first two cases expect success, so seen[0] is the object form and seen[1] the array
  // form.
  ASSERT_EQ(seen.size(), 2u);
  // The object form left these keys out, so this checks the defaults: normal priority, an empty
  // caller and no artifacts.
  EXPECT_EQ(seen[0].priority, targets::WorkerPriority::Normal);
  EXPECT_EQ(seen[0].caller, targets::WorkerCaller{});
  EXPECT_TRUE(seen[0].input_artifacts.empty());
  EXPECT_EQ(seen[1].priority, targets::WorkerPriority::Interactive);
  EXPECT_EQ(seen[1].input_artifacts, std::vector<std::string>{"art-1"});
  EXPECT_EQ(seen[1].params, (json::Value{{"path", "a.txt"}}));
}

// The caller record and the priority in every form a writer may give them.
TEST(WorkerInvocationDecode, CallerAndPriorityForms) {
  struct Case {
    std::string name;
    std::string key;
    json::Value value;
    std::string error;  // empty: decodes
    targets::WorkerCaller caller{};
    targets::WorkerPriority priority = targets::WorkerPriority::Normal;
  };
  // A caller array may be short: {"x"} fills the first field and leaves the rest empty, while four
  // elements are too many. A null nodeId is an error and not a default, and unknown caller keys
  // are ignored. Priority is a lowercase name or a map with that single key holding null, so
  // {"normal": null} decodes but {"normal": 1} does not.
  const std::vector<Case> cases = {
      {"empty caller object", "caller", json::Value::object(), ""},
      {"caller nodeId null", "caller", {{"nodeId", nullptr}}, "invalid type: null, expected a string"},
      {"caller array of one", "caller", json::Value::array({"x"}), "", {"x", "", ""}},
      {"caller array of four", "caller", json::Value::array({"a", "b", "c", "d"}),
       "invalid length 4, expected fewer elements in array"},
      {"caller planId and another key", "caller", {{"planId", "p"}, {"zzz", 3}}, "", {"", "p", ""}},
      {"priority string", "priority", "interactive", "", {}, targets::WorkerPriority::Interactive},
      {"priority capitalised", "priority", "Interactive", "unknown variant `Interactive`"},
      {"priority one-key map", "priority", {{"normal", nullptr}}, "", {}, targets::WorkerPriority::Normal},
      {"priority one-key map interactive", "priority", {{"interactive", nullptr}}, "", {},
       targets::WorkerPriority::Interactive},
      {"priority one-key map holding 1", "priority", {{"normal", 1}}, "invalid type: map"},
      {"priority empty map", "priority", json::Value::object(), "invalid type: map"},
      {"priority two-key map", "priority", {{"normal", nullptr}, {"interactive", nullptr}}, "invalid type: map"},
      {"priority number", "priority", 1, "invalid type: integer `1`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh valid call and sets one key, so a failure can only come from
    // that key.
    json::Value call = worker_call("doc.render");
    call[c.key] = c.value;
    auto decoded = targets::decode_worker_invocation(call);
    if (!c.error.empty()) {
      ASSERT_FALSE(decoded);
      // The decoder's own message has no "worker invocation decode:" in front. The target adds
      // that, as DecodeTable expects.
      EXPECT_EQ(decoded.error().message().rfind(c.error, 0), 0u) << decoded.error().message();
      // A failed decode holds no value, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->caller, c.caller);
    EXPECT_EQ(decoded->priority, c.priority);
  }
}

TEST(WorkerInvocationDecode, ParameterKeysAreListedInByteOrder) {
  auto params = json::parse(R"({"b": 1, "a": {"z": 2}})");
  ASSERT_TRUE(params);
  // Only the top-level keys are listed, so the nested z is absent.
  EXPECT_EQ(json::collect_map_keys(*params), (std::vector<std::string>{"a", "b"}));
  auto ordered = json::parse_ordered(R"({"b": 1, "a": 2})");
  ASSERT_TRUE(ordered);
  // The same call on an ordered value gives b before a. The sorting in the first case therefore
  // comes from the parsed object, not from collect_map_keys.
  EXPECT_EQ(json::collect_map_keys(*ordered), (std::vector<std::string>{"b", "a"}));
  // Arrays and strings have no keys and give an empty list, not an error.
  EXPECT_TRUE(json::collect_map_keys(json::Value::array({"a"})).empty());
  EXPECT_TRUE(json::collect_map_keys(json::Value("a")).empty());
}

TEST_F(WorkerTargetTest, ElevatedRecheckAndTargetMismatch) {
  struct Case {
    std::string worker;
    std::string grant_ref;
    std::string target_id;
    std::optional<std::string> denied_policy;  // none: reaches the service
  };
  // For the elevated sys.admin, live-loop is not a specific grant and is denied, while grant-42
  // passes. doc.render is not elevated and passes with live-loop. A worker absent from the
  // registry still reaches the service, so this target leaves unknown ids to it. The last two rows
  // are denied because the payload names a different worker from the target id, even with
  // grant-42.
  const std::vector<Case> cases = {
      {"sys.admin", "", "sys.admin", "worker:elevated-recheck"},
      {"sys.admin", "live-loop", "sys.admin", "worker:elevated-recheck"},
      {"sys.admin", "grant-42", "sys.admin", std::nullopt},
      {"doc.render", "", "doc.render", std::nullopt},
      {"doc.render", "live-loop", "doc.render", std::nullopt},
      {"not.catalogued", "", "not.catalogued", std::nullopt},
      {"sys.admin", "grant-42", "doc.render", "worker:target-mismatch"},
      {"doc.render", "g", "sys.admin", "worker:target-mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.worker + " / " + c.grant_ref + " -> " + c.target_id);
    const std::size_t before = service->seen().size();
    InvocationOutcome outcome =
        target.invoke(worker_invocation(c.target_id, {{"invocation", worker_call(c.worker, c.grant_ref)}}), {});
    if (!c.denied_policy) {
      EXPECT_EQ(outcome.variant, OutcomeVariant::Ok);
      EXPECT_EQ(service->seen().size(), before + 1);
      continue;
    }
    // A denied call must stop before execution, so the service has seen nothing new.
    EXPECT_EQ(service->seen().size(), before);
    ASSERT_EQ(outcome.variant, OutcomeVariant::Denied);
    // An ASSERT, because the denial is dereferenced right after it.
    ASSERT_TRUE(outcome.denial);
    EXPECT_EQ(outcome.denial->policy, *c.denied_policy);
    EXPECT_TRUE(outcome.result.is_null());
    const std::string detail = outcome.detail["detail"].get<std::string>();
    if (*c.denied_policy == "worker:elevated-recheck") {
      EXPECT_EQ(outcome.denial->reason, "elevated worker sys.admin without a specific grant");
      EXPECT_EQ(outcome.denial->guidance, "approve the action so a specific session grant is minted");
      EXPECT_EQ(detail, "elevated worker sys.admin requires a specific cleared grant");
    } else {
      // A mismatch has no fixed wording here. Both ids must appear in the reason and in the
      // detail, so that a reader can see which two disagreed.
      for (const std::string* id : {&c.worker, &c.target_id}) {
        EXPECT_NE(outcome.denial->reason.find(*id), std::string::npos) << outcome.denial->reason;
        EXPECT_NE(detail.find(*id), std::string::npos) << detail;
      }
    }
  }
}

TEST_F(WorkerTargetTest, StatusMapping) {
  struct Case {
    WorkerOutcome outcome;
    OutcomeVariant variant;
    json::Value worker_detail;
    bool denial;
  };
  // Failures are built with the library's own helper, so the rows below also pin its shape: null
  // evidence and no artifacts.
  auto failure = [](WorkerErrorCode code, std::string message) {
    return targets::worker_failure_result("wi-1", code, std::move(message));
  };
  WorkerOutcome ok;
  ok.invocation_id = "wi-1";
  ok.output = {{"pages", 3}};
  ok.evidence = {{"idempotent", false}};
  ok.artifacts = {"out.pdf"};
  // The usage values all differ, so a swapped field would show. The outcome must charge 1200 ms
  // and 64 MB; the 7 is not carried over, and the first field of Consumed stays 0.
  ok.usage = {7, 1200, 64};
  // Copied from ok so that the timeout still has output, evidence, artifacts and usage. The
  // mapping must keep all four although the call failed.
  WorkerOutcome timed_out = ok;
  timed_out.status = WorkerStatus::Timeout;
  timed_out.error = targets::WorkerError{WorkerErrorCode::Timeout, "wall timeout exceeded \u2014 slice killed"};

  // The variant is coarser than the worker's code: cancelled, not_found and validation_failed all
  // become Error, and the code survives only in the detail. A cancelled call also gets a cancelled
  // flag. The error key is absent on success, and only the denied row carries a denial.
  const std::vector<Case> cases = {
      {ok, OutcomeVariant::Ok,
       {{"invocationId", "wi-1"}, {"evidence", {{"idempotent", false}}}, {"artifacts", {"out.pdf"}}}, false},
      {failure(WorkerErrorCode::Cancelled, "cancelled while queued"), OutcomeVariant::Error,
       {{"invocationId", "wi-1"},
        {"evidence", nullptr},
        {"artifacts", json::Value::array()},
        {"cancelled", true},
        {"error", {{"code", "cancelled"}, {"message", "cancelled while queued"}}}},
       false},
      {failure(WorkerErrorCode::Denied, "not authorized via gateway (missing-grant)"), OutcomeVariant::Denied,
       {{"invocationId", "wi-1"},
        {"evidence", nullptr},
        {"artifacts", json::Value::array()},
        {"error", {{"code", "denied"}, {"message", "not authorized via gateway (missing-grant)"}}}},
       true},
      {failure(WorkerErrorCode::ResourceExceeded, "worker memory ceiling exceeds the whole worker budget"),
       OutcomeVariant::ResourceExceeded,
       {{"invocationId", "wi-1"},
        {"evidence", nullptr},
        {"artifacts", json::Value::array()},
        {"error", {{"code", "resource_exceeded"}, {"message", "worker memory ceiling exceeds the whole worker budget"}}}},
       false},
      {failure(WorkerErrorCode::NotFound, "no such worker"), OutcomeVariant::Error,
       {{"invocationId", "wi-1"},
        {"evidence", nullptr},
        {"artifacts", json::Value::array()},
        {"error", {{"code", "not_found"}, {"message", "no such worker"}}}},
       false},
      {failure(WorkerErrorCode::ValidationFailed, "params must be a JSON object"), OutcomeVariant::Error,
       {{"invocationId", "wi-1"},
        {"evidence", nullptr},
        {"artifacts", json::Value::array()},
        {"error", {{"code", "validation_failed"}, {"message", "params must be a JSON object"}}}},
       false},
      {timed_out, OutcomeVariant::Timeout,
       {{"invocationId", "wi-1"},
        {"evidence", {{"idempotent", false}}},
        {"artifacts", {"out.pdf"}},
        {"error", {{"code", "timeout"}, {"message", "wall timeout exceeded \u2014 slice killed"}}}},
       false},
  };
  for (const Case& c : cases) {
    // The hook refers to the current row, so it is replaced on every pass before the target is
    // invoked.
    service->on_execute = [&c](const targets::WorkerInvocation&) { return c.outcome; };
    InvocationOutcome outcome = target.invoke(worker_invocation("doc.render", {{"invocation", worker_call("doc.render")}}), {});
    // Placed after the call because the trace prints the outcome's detail.
    SCOPED_TRACE(outcome.detail.dump());
    EXPECT_EQ(outcome.variant, c.variant);
    EXPECT_EQ(outcome.detail, (json::Value{{"worker", c.worker_detail}}));
    // The worker's output is passed on as the result whatever the status, including the timeout
    // row, which still has its pages.
    EXPECT_EQ(outcome.result, c.outcome.output);
    EXPECT_EQ(outcome.consumed, (Consumed{0, c.outcome.usage.wall_ms, c.outcome.usage.mem_peak_mb}));
    ASSERT_EQ(outcome.denial.has_value(), c.denial);
    if (c.denial) {
      // The reason is the worker's own error message, while the policy and the guidance are fixed
      // texts of the mapping.
      EXPECT_EQ(*outcome.denial, (Denial{"wes:authorize", "not authorized via gateway (missing-grant)",
                                         "the execution floor refused \u2014 check the worker's grant and zone"}));
    }
  }
  // The charged wall time is the usage's, which the service makes the larger of the two.
  EXPECT_EQ(targets::worker_outcome_to_invocation(ok).consumed.wall_ms, 1200u);
}

TEST_F(WorkerTargetTest, ReadinessFollowsTheRegistry) {
  EXPECT_EQ(target.readiness(), targets::TargetReadiness::ready());
  // The returned registry can be dropped here, because the fixture already holds the one to
  // restore. The same target object changes its answer at once, so readiness is read from the live
  // registry on each call and not stored at construction.
  targets::install_live_worker_registry(registry_of({}));
  EXPECT_EQ(target.readiness(), targets::TargetReadiness::unavailable("live worker registry is empty"));
  // No registry at all must read the same as an empty one and must not crash the check.
  targets::install_live_worker_registry(nullptr);
  EXPECT_EQ(target.readiness(), targets::TargetReadiness::unavailable("live worker registry is empty"));
  // A worker call yields no circuit key, even with a null payload.
  EXPECT_EQ(target.circuit_key(worker_invocation("doc.render", nullptr)), std::nullopt);
}

TEST_F(WorkerTargetTest, TheStandInRefusesAndNeverSucceeds) {
  targets::install_worker_execution_service(nullptr);
  struct Case {
    std::string worker;
    std::string message;
  };
  // The two messages depend on the registry: doc.render is in it but has no implementation, while
  // not.there is unknown. Both must end as Error, so a missing service cannot pass for a
  // successful run.
  for (const Case& c : {Case{"doc.render", "no impl registered for worker"}, Case{"not.there", "no such worker"}}) {
    InvocationOutcome outcome = target.invoke(worker_invocation(c.worker, {{"invocation", worker_call(c.worker)}}), {});
    EXPECT_EQ(outcome.variant, OutcomeVariant::Error);
    EXPECT_EQ(outcome.detail["worker"]["error"]["message"], c.message);
  }
}

// Through the process-wide default gateway, with one read-class sandbox worker known to both
// the grant floor and the worker target: the worker call passes the floor and reaches the
// stand-in; a search call meets the refusing stub.
TEST(DefaultGatewayWorkerRoad, WorkerReachesTheStandInAndSearchIsRefused) {
  const auto registry = registry_of({manifest("doc.render")});
  // The gate and the target share one registry object, so the floor and the target cannot disagree
  // about the worker.
  auto previous_gate = grant::replace_worker_gate_state(std::make_shared<grant::WorkerGateState>(registry));
  auto previous_registry = targets::install_live_worker_registry(registry);
  auto previous_service = targets::install_worker_execution_service(nullptr);

  // This returns the default only if no gateway has been installed earlier in the process, since
  // an install replaces it for good.
  auto gateway = gateway::global_gateway();
  InvocationOutcome worker = gateway->invoke(worker_invocation("doc.render", {{"invocation", worker_call("doc.render", "")}}));
  EXPECT_EQ(worker.variant, OutcomeVariant::Error) << worker.detail.dump();
  // The variant alone would not show how far the call got, as a stub also answers Error. A message
  // under the worker key comes from the execution service, so the call passed the floor.
  EXPECT_EQ(worker.detail["worker"]["error"]["message"], "no impl registered for worker") << worker.detail.dump();

  InvocationOutcome search = gateway->invoke(
      make_invocation(TargetKind::Search, "thread-1", "research", "ground", {{"query", "q"}}));
  EXPECT_EQ(search.variant, OutcomeVariant::Error);
  EXPECT_EQ(search.detail, (json::Value{{"detail", "search gateway not wired on this build"}}));

  // There is no fixture here, so the process-wide state is restored by hand. The checks above are
  // EXPECTs and not ASSERTs, so a failed one still lets the test reach these lines.
  targets::install_live_worker_registry(previous_registry);
  targets::install_worker_execution_service(previous_service);
  grant::replace_worker_gate_state(previous_gate);
}

}  // namespace
}  // namespace corvane::invocation::testing
