// The external plugin contract: envelope bytes, signature, credential, reply rules, every
// failure cause under both policies, and the pure-plugin cache.
#include "invocation/plugins/external_plugin_call.h"

#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "invocation/plugins/plugin_envelope.h"
#include "invocation/plugins/plugin_outcome_cache.h"
#include "invocation/plugins/plugin_runner.h"
#include "invocation_plugins/plugin_test_events.h"
#include "invocation/trace.h"
#include "platform/process.h"
#include "core/seams.h"
#include "support/fake_plugin_server.h"

namespace corvane::invocation::plugins {
namespace {

using corvane::testing::FakePluginServer;
using corvane::testing::PluginReply;
using corvane::testing::echo_reply;
using testing::def_from;
using testing::fixed_event;

// Doubled braces are escapes for fmt and come out single. `extra` lands right after the endpoint,
// inside the target object, so it must begin with a comma: ,"credentialEnv":"..." becomes one more
// member of target. The endpoint is inserted without JSON escaping, so it must not contain quotes
// or backslashes.
PluginDef external_def(const std::string& endpoint, const std::string& extra = "") {
  return def_from(fmt::format(
      R"({{"publicId":"p","attachPoint":"entry","mode":"sync","capabilities":["gate"],)"
      R"("target":{{"kind":"external","endpoint":"{}"{}}}}})",
      endpoint, extra));
}

TEST(PluginEnvelopeTest, BodiesUnderTheThreePayloadPolicies) {
  PluginEvent event = fixed_event();
  // The keys are sorted, which is why one head and one tail can frame all three bodies: headers
  // and intent fall between contractVersion and mode. These are the bytes that get signed, so a
  // change in order or spacing changes the signature too.
  const std::string head = R"({"attachPoint":"entry","callee":{"resourceClass":"mcp","target":{"id":"fs","operation":"read"}},)"
                           R"("caller":{"publicId":"u-1","runMode":"interactive","threadId":"th-1","type":"user"},)"
                           R"("context":{"budget":{},"grants":{"hitlApprovedRules":["r1"]}},"contractVersion":"corvane.plugin/v1",)";
  const std::string tail = R"("mode":"sync","pluginEventId":"ple_01TEST","spanId":"spn_S","traceId":"trc_T","ts":"2026-01-02T03:04:05+00:00"})";
  // The header value goes out as the reference "${REF}" and not as a resolved value. The prompt
  // keeps its non-ASCII letter as it is, and its quotes are escaped.
  EXPECT_EQ(build_plugin_envelope(event, PayloadPolicy::Full),
            head + R"("headers":{"x-h":"${REF}"},"intent":{"parameters":{"a":"x","b":1},"prompt":"héllo \"q\""},)" + tail);
  // Under Digest the intent object is replaced by one digest member, while the headers stay in
  // full.
  EXPECT_EQ(build_plugin_envelope(event, PayloadPolicy::Digest),
            head + R"("headers":{"x-h":"${REF}"},"intent":{"digest":"579bb28e48b2295db4cb6d4bc2fbb55c"},)" + tail);
  // MetadataOnly drops both headers and intent, so the head and tail join directly.
  EXPECT_EQ(build_plugin_envelope(event, PayloadPolicy::MetadataOnly), head + tail);

  // A result key sorts between pluginEventId and spanId, which is inside the fixed tail. The
  // checks from here on search the text instead of comparing the whole body.
  event.result = json::Value{{"rows", {1, 2}}};
  std::string digest = build_plugin_envelope(event, PayloadPolicy::Digest);
  EXPECT_NE(digest.find(R"("result":{"digest":"7324573ea7052c2d443cb63b927af166"})"), std::string::npos) << digest;
  std::string metadata = build_plugin_envelope(event, PayloadPolicy::MetadataOnly);
  EXPECT_EQ(metadata.find("result"), std::string::npos);
}

// HMAC-SHA256 of `body` under `key`, computed by the openssl tool, as lowercase hex.
std::string openssl_hmac_hex(const std::string& body, const std::string& key) {
  platform::ProcessSpec spec;
  spec.argv = {"openssl", "dgst", "-sha256", "-hmac", key};
  spec.environment = platform::current_environment();
  platform::RunOptions options;
  // The body goes through standard input, so the tool hashes exactly these bytes with no newline
  // added.
  options.stdin_data = body;
  options.timeout = std::chrono::seconds(30);
  auto result = platform::run_process(spec, options);
  // The text returned on failure can't equal a signature of 64 hex digits, so a missing or failing
  // tool makes the caller's comparison fail and does not go unnoticed.
  if (!result || result->exit_code != 0) return "openssl failed";
  std::string text = result->stdout_text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The tool prints a label, then "= ", then the hex digits. The digits start two characters after
  // the last "= "; output without that mark is taken as the bare digest.
  auto at = text.rfind("= ");
  return at == std::string::npos ? text : text.substr(at + 2);
}

TEST(ExternalPluginCallTest, SignedEnvelopeWithCredentialAndTheReplyOutcome) {
  // The definition names environment variables and holds no values, so both must be set before the
  // call and stay set until it returns.
  ScopedEnv secret("PLUGIN_TEST_SIGNING", "signing-secret-0123456789");
  ScopedEnv token("PLUGIN_TEST_TOKEN", "tok-0123456789");
  TraceScope scope(TraceContext{"trc_sig", std::nullopt, "thread-signed"});
  FakePluginServer server;
  server.script({PluginReply{200, echo_reply(R"("decision":"allow","reason":"fine","detail":{"k":1})")}});
  PluginDef def = external_def(server.endpoint(),
                               R"(,"signingSecretEnv":"${PLUGIN_TEST_SIGNING}","credentialEnv":"${PLUGIN_TEST_TOKEN}")");

  PluginOutcome outcome = run_attached_plugin(def, fixed_event());

  EXPECT_EQ(outcome.decision, PluginDecision::Allow);
  EXPECT_EQ(outcome.reason, "fine");
  EXPECT_EQ(outcome.detail, (json::Value{{"k", 1}}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  // The expected body is built from a second fixed_event(), so this holds only while that helper
  // returns the same ids and timestamp each time.
  EXPECT_EQ(request.body, build_plugin_envelope(fixed_event(), PayloadPolicy::Full));
  EXPECT_EQ(request.header("X-Corvane-Plugin-Contract"), "corvane.plugin/v1");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-0123456789");
  auto signature = request.header("X-Corvane-Signature");
  // The size check and the dereferences below need a value, so a missing header stops the test
  // here.
  ASSERT_TRUE(signature);
  // SHA-256 gives 32 bytes, which is 64 hex digits.
  EXPECT_EQ(signature->size(), 64u);
  // The signature is checked against an independent tool as well as the engine's own function.
  // Comparing with the engine's function alone would let the same mistake on both sides pass.
  EXPECT_EQ(*signature, openssl_hmac_hex(request.body, "signing-secret-0123456789"));
  EXPECT_EQ(*signature, hmac_sha256_hex(request.body, "signing-secret-0123456789"));
}

// Each external call makes its own connection: nothing is carried from one plugin call to
// the next, even on the same thread to the same endpoint.
TEST(ExternalPluginCallTest, EveryCallOpensItsOwnConnection) {
  FakePluginServer server;
  // One scripted reply answers all three calls below.
  server.script({PluginReply{200, echo_reply(R"("decision":"allow")")}});
  const PluginDef def = external_def(server.endpoint());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run_attached_plugin(def, fixed_event()).decision, PluginDecision::Allow);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The client's port identifies its connection, so a reused connection would show the same port
  // twice. Each pair is compared because the first differing from the second, and the second from
  // the third, says nothing about the first and third.
  EXPECT_NE(requests[0].remote_port, requests[1].remote_port);
  EXPECT_NE(requests[1].remote_port, requests[2].remote_port);
  EXPECT_NE(requests[0].remote_port, requests[2].remote_port);
}

// Every way a call fails, under fail-open (proceed) and fail-closed (deny naming the cause).
TEST(ExternalPluginCallTest, FailureCausesUnderBothPolicies) {
  // Passing no value makes the variable absent for the test, whatever the environment it was
  // started from contains.
  ScopedEnv unset("PLUGIN_TEST_UNSET", std::nullopt);
  ScopedEnv token("PLUGIN_TEST_TOKEN", "tok-0123456789");
  FakePluginServer server;
  const std::string endpoint = server.endpoint();
  // The filler alone is as long as the cap, so the JSON around it pushes the whole body over.
  const std::string oversized = echo_reply(R"("detail":")" + std::string(kPluginReplyMaxBytes, 'x') + R"(")");

  struct Row {
    std::string name;
    std::optional<std::string> endpoint;  // none: the definition has no endpoint
    std::string target_extra;
    PluginReply reply;
    std::optional<std::string> cause;     // none: the call succeeds with proceed
    // Set for failed requests, where the text after "failed" comes from the transport and is not
    // pinned. The other causes must match in full.
    bool cause_is_prefix = false;
  };
  // Similar rows differ in one respect. A blank body with 200 is garbled, but an empty 204 is a
  // normal proceed. A reply that says allow without an id still fails, so the decision does not
  // count until the id matches. A secret setting that names a set variable without the ${} form is
  // treated as unset.
  const std::vector<Row> rows = {
      {"no endpoint", std::nullopt, "", {}, "no endpoint"},
      {"unset secret", endpoint, R"(,"signingSecretEnv":"${PLUGIN_TEST_UNSET}")", {}, "signing secret unset"},
      {"secret not a reference", endpoint, R"(,"signingSecretEnv":"PLUGIN_TEST_TOKEN")", {}, "signing secret unset"},
      {"unset credential", endpoint, R"(,"credentialEnv":"${PLUGIN_TEST_UNSET}")", {}, "credential unset"},
      {"refused connection", std::string("http://127.0.0.1:1/plugin"), "", {}, "request to http://127.0.0.1:1/plugin failed", true},
      {"timeout", endpoint, "", PluginReply{200, "", true}, fmt::format("request to {} failed", endpoint), true},
      {"503", endpoint, "", PluginReply{503, echo_reply()}, "non-2xx 503"},
      {"blank body", endpoint, "", PluginReply{200, " "}, "garbled outcome"},
      {"204 empty", endpoint, "", PluginReply{204, ""}, std::nullopt},
      {"array reply", endpoint, "", PluginReply{200, "[]"}, "pluginEventId mismatch"},
      {"missing id", endpoint, "", PluginReply{200, R"({"decision":"allow"})"}, "pluginEventId mismatch"},
      {"wrong id", endpoint, "", PluginReply{200, R"({"pluginEventId":"ple_other"})"}, "pluginEventId mismatch"},
      {"decision maybe", endpoint, "", PluginReply{200, echo_reply(R"("decision":"maybe")")}, "unparseable outcome"},
      {"reason null", endpoint, "", PluginReply{200, echo_reply(R"("reason":null)")}, "unparseable outcome"},
      {"body over the cap", endpoint, "", PluginReply{200, oversized}, fmt::format("request to {} failed", endpoint), true},
  };
  for (const Row& row : rows) {
    for (bool closed : {false, true}) {
      SCOPED_TRACE(row.name + (closed ? " fail-closed" : " fail-open"));
      // The script is set again for each run, so both policies face the same reply.
      server.script({row.reply});
      PluginDef def = external_def(endpoint, row.target_extra);
      // The helper needs a string, so the definition is built with a working endpoint first and
      // then overwritten, which lets the first row remove it.
      def.target.endpoint = row.endpoint;
      def.fail_closed = closed;
      // A short limit keeps the timeout row quick, but the other rows must also finish within
      // these 300 ms.
      def.timeout_ms = 300;
      PluginOutcome outcome = run_attached_plugin(def, fixed_event());
      // Two cases share this branch: a call that succeeds, and a failed call under fail-open. In
      // both the outcome must equal a bare proceed, so a fail-open failure leaves no reason
      // behind.
      if (!row.cause || !closed) {
        EXPECT_EQ(outcome, proceed_outcome()) << outcome.reason;
        continue;
      }
      EXPECT_EQ(outcome.decision, PluginDecision::Deny);
      // For the 503 row the full reason is "plugin p unavailable: non-2xx 503", where p is the
      // public id set by external_def.
      const std::string expected = "plugin p unavailable: " + *row.cause;
      if (row.cause_is_prefix) {
        EXPECT_TRUE(outcome.reason.starts_with(expected)) << outcome.reason;
      } else {
        EXPECT_EQ(outcome.reason, expected);
      }
    }
  }
}

// A JSON null leaves the decision empty, while the string "null" is a decision value of its own.
// Contrast this with a null reason, which the failure table expects to be rejected as unparseable.
TEST(ExternalPluginCallTest, ReplyDecisionNullIsNotNoDecision) {
  FakePluginServer server;
  PluginDef def = external_def(server.endpoint());
  server.script({PluginReply{200, echo_reply(R"("decision":null)")}});
  EXPECT_EQ(run_attached_plugin(def, fixed_event()).decision, std::nullopt);
  server.script({PluginReply{200, echo_reply(R"("decision":"null")")}});
  EXPECT_EQ(run_attached_plugin(def, fixed_event()).decision, PluginDecision::Null);
}

TEST(ExternalPluginCallTest, CredentialNeverGoesOverPlainHttpToAnotherHost) {
  ScopedEnv token("PLUGIN_TEST_TOKEN", "tok-0123456789");
  // The last host merely starts with "localhost" and belongs to another domain, so a prefix test
  // on the host name would wrongly let the credential through.
  for (const char* endpoint : {"http://plugins.example.invalid/hook", "http://10.1.2.3:9/hook", "http://localhost.evil.invalid/x"}) {
    SCOPED_TRACE(endpoint);
    PluginDef def = external_def(endpoint, R"(,"credentialEnv":"${PLUGIN_TEST_TOKEN}")");
    def.fail_closed = true;
    // This calls the lower layer directly to see the error itself; run_attached_plugin would turn
    // it into a deny or a proceed.
    auto called = call_external_plugin(def, fixed_event());
    ASSERT_FALSE(called);
    EXPECT_EQ(called.error(), kCredentialOverPlainHttp);
  }
  // Loopback over plain http may carry it.
  FakePluginServer server;
  PluginDef local = external_def(server.endpoint(), R"(,"credentialEnv":"${PLUGIN_TEST_TOKEN}")");
  ASSERT_TRUE(call_external_plugin(local, fixed_event()));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer tok-0123456789");
}

TEST(ExternalPluginCallTest, BuiltinDefinitionsRunInProcess) {
  PluginDef unknown = def_from(R"({"publicId":"b","attachPoint":"entry","mode":"sync",)"
                               R"("target":{"kind":"builtin","module":"builtin:nothing-v1"}})");
  // A definition whose module matches no built-in proceeds instead of denying or crashing.
  EXPECT_EQ(run_attached_plugin(unknown, fixed_event()), proceed_outcome());
  PluginDef trace = unknown;
  trace.target.module = "builtin:trace-propagate-v1";
  PluginOutcome outcome = run_attached_plugin(trace, fixed_event());
  ASSERT_TRUE(outcome.header_ops);
  // The first header operation carries the trace id of the fixed event, which shows that the event
  // reached the in-process plugin.
  EXPECT_EQ(outcome.header_ops->front().value_ref, "trc_T");
}

// A cache with a clock the test moves.
struct CacheFixture {
  // Member order matters: the clock uses the counter and the runner is built from the cache, so
  // each must be declared after what it needs. The counter is shared because the clock lambda
  // keeps its own handle to it while tests move it from outside.
  std::shared_ptr<std::atomic<int>> seconds = std::make_shared<std::atomic<int>>(0);
  PluginOutcomeCache cache{[seconds = seconds] {
    // The offset of 1000 only gives the clock a starting point. Ages come from differences, so
    // setting the counter to 9 makes an entry stored at 0 nine seconds old.
    return std::chrono::steady_clock::time_point(std::chrono::seconds(1000 + seconds->load()));
  }};
  std::shared_ptr<const PluginRunner> runner = attached_plugin_runner(cache);
};

TEST(PluginOutcomeCacheTest, PureOutcomesAreReusedForTheSameQuestionOnly) {
  FakePluginServer server;
  server.script({PluginReply{200, echo_reply(R"("decision":"allow","mutatedResult":{"r":1})")}});
  CacheFixture fixture;
  PluginDef def = external_def(server.endpoint(), "");
  // The definition has to be marked pure for its outcomes to be reused.
  def.pure = true;
  const PluginEvent event = fixed_event();
  auto run = [&](const PluginEvent& e) { return fixture.runner->run(def, e, {}); };
  // Counting the requests the server saw is how hits and misses are told apart, since the outcome
  // looks the same either way.
  auto posts = [&] { return server.requests().size(); };

  EXPECT_EQ(run(event).decision, PluginDecision::Allow);
  *fixture.seconds = 9;
  // The mutated result is checked on the cached answer, so the stored entry must hold the whole
  // outcome and not just the decision.
  EXPECT_EQ(run(event).mutated_result, (json::Value{{"r", 1}}));
  EXPECT_EQ(posts(), 1u) << "a hit within 10 s posts nothing";

  // Each variant changes one thing: the result, the thread, the attach point or the target
  // operation. Leaving any of these out of the cache key would return an answer given to a
  // different question.
  PluginEvent other_result = event;
  other_result.result = json::Value{{"other", true}};
  PluginEvent other_thread = event;
  other_thread.principal.thread_id = "th-2";
  PluginEvent other_point = event;
  other_point.attach_point = AttachPoint::Exit;
  PluginEvent other_target = event;
  other_target.target.operation = "write";
  std::size_t expected = 1;
  for (const PluginEvent* variant : {&other_result, &other_thread, &other_point, &other_target}) {
    run(*variant);
    // The count rises by one per variant, from 1 to 5, so none of them may hit the first entry or
    // each other's.
    EXPECT_EQ(posts(), ++expected);
  }

  *fixture.seconds = 10;
  // The original event was stored at 0 and hit at 9. Missing at 10 shows that a hit does not
  // extend an entry's life, and that the limit itself already counts as expired.
  run(event);
  EXPECT_EQ(posts(), ++expected) << "an entry 10 s old is a miss";
}

TEST(PluginOutcomeCacheTest, FailClosedFailuresAreAskedAgainFailOpenOnesAreKept) {
  FakePluginServer server;
  server.script({PluginReply{503, ""}});
  CacheFixture fixture;
  PluginDef def = external_def(server.endpoint(), "");
  def.pure = true;

  def.fail_closed = true;
  fixture.runner->run(def, fixed_event(), {});
  EXPECT_EQ(fixture.runner->run(def, fixed_event(), {}).reason, "plugin p unavailable: non-2xx 503");
  // Both fail-closed calls reached the server, so a deny caused by an outage is not held against
  // later calls.
  EXPECT_EQ(server.requests().size(), 2u);

  def.fail_closed = false;
  // A new public id gives the fail-open half its own question, apart from the calls made as p.
  def.public_id = "q";
  fixture.runner->run(def, fixed_event(), {});
  EXPECT_EQ(fixture.runner->run(def, fixed_event(), {}), proceed_outcome());
  // Just one more request for two calls: the proceed from the first fail-open failure was stored
  // and answered the second.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(PluginOutcomeCacheTest, AFullMapIsEmptiedBeforeTheNextStore) {
  PluginOutcomeCache cache;
  // Each key is different, so the map grows by one per store and sits exactly at its bound
  // afterwards. Reaching the bound removes nothing; the store after that clears the map and then
  // adds its own entry, leaving a size of 1.
  for (std::size_t i = 0; i < kPluginOutcomeCacheBound; ++i) cache.store(std::to_string(i), proceed_outcome());
  EXPECT_EQ(cache.size(), kPluginOutcomeCacheBound);
  cache.store("next", proceed_outcome());
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.lookup("next"));
  EXPECT_FALSE(cache.lookup("0"));
}

}  // namespace
}  // namespace corvane::invocation::plugins
