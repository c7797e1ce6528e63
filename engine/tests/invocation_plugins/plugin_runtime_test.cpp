// The plugin runtime over a scripted runner: sync runs in order, outcomes checked against
// capabilities and secrets, approval gates, the background queue and its consequences.
#include "invocation/plugins/plugin_runtime.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "invocation/journal/invocation_journal.h"
#include "invocation/plugins/background_dispatch.h"
#include "invocation/plugins/hitl_compile.h"
#include "invocation/plugins/plugin_runner.h"
#include "invocation/plugins/loop_turn_event.h"
#include "invocation/trace.h"
#include "invocation_plugins/plugin_test_events.h"
#include "secrets/session_scope.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "support/eventually.h"
#include "support/loopback_server.h"

namespace corvane::invocation::plugins {
namespace {

using corvane::testing::eventually;
using testing::def_from;
using testing::fixed_event;

// Answers each plugin from a script keyed by public id (proceed when unscripted) and records
// the calls.
class ScriptedRunner final : public PluginRunner {
 public:
  using Script = std::function<PluginOutcome(const PluginEvent&)>;

  // Runs on the test's thread for sync plugins and on the background worker for dispatched ones,
  // so the shared state is read and written under the mutex. The script is copied out and called
  // after the lock is released; a script that itself asked for calls() would otherwise deadlock on
  // the non-recursive mutex.
  PluginOutcome run(const PluginDef& def, const PluginEvent& event, std::stop_token) const override {
    Script script;
    {
      std::lock_guard lock(mutex_);
      // The call is logged before the script answers, so a count seen from another thread means
      // that the run has started, not that it has finished.
      calls_.push_back(def.public_id);
      events_.push_back(event);
      auto found = scripts.find(def.public_id);
      if (found != scripts.end()) script = found->second;
    }
    return script ? script(event) : proceed_outcome();
  }
  // Returns a copy, so a test can compare or index it while the worker goes on appending.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<PluginEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::map<std::string, Script> scripts;  // set before the runner is shared

 private:
  // Mutable because run() is const in the PluginRunner interface, yet has to lock and append.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  mutable std::vector<PluginEvent> events_;
};

PluginOutcome answer(std::optional<PluginDecision> decision, std::string reason = "") {
  PluginOutcome outcome;
  outcome.decision = decision;
  outcome.reason = std::move(reason);
  return outcome;
}

// Joins the pieces without JSON escaping, so ids must be plain words. The capabilities argument is
// a whole JSON array, and extra has to begin with a comma because it lands just before the closing
// brace.
std::string def_json(const std::string& id, const std::string& point, const std::string& mode,
                     const std::string& capabilities, const std::string& extra = "") {
  return R"({"publicId":")" + id + R"(","attachPoint":")" + point + R"(","mode":")" + mode +
         R"(","capabilities":)" + capabilities + R"(,"target":{"kind":"builtin","module":"builtin:x"})" + extra + "}";
}

// Builds the table from definitions in JSON text followed by ready-made ones; the second way in is
// for definitions that are compiled from something else, such as approval gates.
std::shared_ptr<const ConfiguredPluginTable> table_of(const std::vector<std::string>& defs,
                                                      std::shared_ptr<const PluginRunner> runner,
                                                      std::vector<PluginDef> more = {}) {
  std::vector<PluginDef> parsed;
  for (const auto& text : defs) parsed.push_back(def_from(text));
  for (auto& def : more) parsed.push_back(std::move(def));
  PluginLists lists;
  plugin_table_insert(lists, std::move(parsed));
  return std::make_shared<const ConfiguredPluginTable>(std::move(lists), std::move(runner));
}

// Returns the details of a thread's plugin lines in journal order. The lookup is by thread and not
// by table, so a test that counts lines needs a thread id no other test writes to.
std::vector<json::Value> plugin_records(const std::string& thread) {
  std::vector<json::Value> records;
  for (const auto& entry : journal::journal_thread_entries(thread)) {
    // The entry is a variant: get_if gives null for another alternative, and the short circuit
    // then keeps source from being read.
    if (const auto* feed = std::get_if<FeedEvent>(&entry.event); feed && feed->source == FeedSource::Plugin) {
      records.push_back(feed->detail);
    }
  }
  return records;
}

// Journal lines, flag notes and halts are looked up by thread id, so a distinct id keeps one
// test's traces out of another's.
PluginEvent event_on(const std::string& thread) {
  PluginEvent event = fixed_event();
  event.principal.thread_id = thread;
  return event;
}

// Both plugins gate the same point, but the call log holds g1 alone: its deny ends the loop before
// g2 is asked, and a plugin that was not asked leaves no record.
TEST(PluginRuntimeTest, FirstDenyEndsTheStageWithOneJournalLine) {
  auto runner = std::make_shared<ScriptedRunner>();
  runner->scripts["g1"] = [](const PluginEvent&) { return answer(PluginDecision::Deny, "no"); };
  auto table = table_of({def_json("g1", "entry", "sync", R"(["gate"])"), def_json("g2", "entry", "sync", R"(["gate"])")},
                        runner);
  PluginEvent event = event_on("th-first-deny");

  PluginAnswer result = run_plugins_at_point(*table, event);

  auto* refusal = std::get_if<PluginRefusal>(&result);
  ASSERT_TRUE(refusal);
  // The policy is the plugin's id behind "plugin:", and the plugin's own reason passes through
  // unchanged.
  EXPECT_EQ(gate_plugin_denial(*refusal), (Denial{"plugin:g1", "no", "this boundary is gated by a configured plugin; adjust the plugin or the request"}));
  EXPECT_EQ(runner->calls(), std::vector<std::string>{"g1"});
  auto records = plugin_records("th-first-deny");
  // An assertion that stops the test, because indexing an empty vector below would be undefined
  // behaviour.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["plugin"], "g1");
  EXPECT_EQ(records[0]["decision"], "deny");
  EXPECT_EQ(records[0]["attachPoint"], "entry");
  EXPECT_EQ(records[0]["capabilities"], json::Value::array({"gate"}));
  EXPECT_EQ(records[0]["external"], false);
  EXPECT_EQ(records[0]["mutated"], false);
  EXPECT_EQ(records[0]["pluginEventId"], "ple_01TEST");
  EXPECT_TRUE(records[0]["latencyUs"].is_number_unsigned());
}

// A decision counts only when its plugin declares the gate capability. Here o observes and s
// transforms, so the deny and the suspend are both dropped; the loop carries on from o to s and
// the event proceeds.
TEST(PluginRuntimeTest, DecisionsWithoutTheGateCapabilityAreDropped) {
  auto runner = std::make_shared<ScriptedRunner>();
  runner->scripts["o"] = [](const PluginEvent&) { return answer(PluginDecision::Deny, "no"); };
  runner->scripts["s"] = [](const PluginEvent&) { return answer(PluginDecision::Suspend, "wait"); };
  auto table = table_of({def_json("o", "entry", "sync", R"(["observe"])"), def_json("s", "entry", "sync", R"(["transform"])")},
                        runner);
  ScopedLogCapture logs;
  PluginEvent event = event_on("th-observe");
  EXPECT_TRUE(std::holds_alternative<PluginProceed>(run_plugins_at_point(*table, event)));
  EXPECT_EQ(runner->calls(), (std::vector<std::string>{"o", "s"}));
  std::vector<std::string> debug;
  for (const auto& entry : logs.entries()) {
    // Lines at other levels are left out so they cannot upset the exact comparison below, but an
    // extra debug line would.
    if (entry.level == LogLevel::Debug) debug.push_back(entry.message);
  }
  EXPECT_EQ(debug, (std::vector<std::string>{"plugin o: capability_not_declared gate — deny dropped",
                                             "plugin s: capability_not_declared gate — suspend dropped"}));
}

// answer() without a reason leaves the text empty, and a stock sentence stands in so that the
// denial still tells the caller something.
TEST(PluginRuntimeTest, AnEmptyReasonReadsBlockedByAGatePlugin) {
  auto runner = std::make_shared<ScriptedRunner>();
  runner->scripts["g"] = [](const PluginEvent&) { return answer(PluginDecision::Deny); };
  auto table = table_of({def_json("g", "entry", "sync", R"(["gate"])")}, runner);
  PluginEvent event = event_on("th-empty-reason");
  auto result = run_plugins_at_point(*table, event);
  ASSERT_TRUE(std::holds_alternative<PluginRefusal>(result));
  EXPECT_EQ(gate_plugin_denial(std::get<PluginRefusal>(result)).reason, "blocked by a gate plugin");
}

// The same outcome is judged twice, with onTimeout as the one difference. The setting decides more
// than timeouts: left out, the offending intent is dropped and the run goes on; with fail-closed,
// the run ends in a refusal.
TEST(PluginRuntimeTest, TransformsThatIntroduceASecret) {
  TraceScope scope(TraceContext{"trc_secret", std::nullopt, "th-transform"});
  secrets::register_scoped_secret("test", "sk-registered-0123456789");
  auto runner = std::make_shared<ScriptedRunner>();
  runner->scripts["t"] = [](const PluginEvent&) {
    PluginOutcome outcome = proceed_outcome();
    Intent intent;
    intent.prompt = "use sk-registered-0123456789 please";
    outcome.mutated_intent = intent;
    // This change holds no secret. In the open case it still arrives while the intent does not,
    // which shows that the two changes of one outcome are judged separately.
    outcome.mutated_result = json::Value{{"text", "new result"}};
    return outcome;
  };
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "fail-closed" : "fail-open");
    auto table = table_of({def_json("t", "exit", "sync", R"(["transform"])",
                                    closed ? R"(,"outcome":{"onTimeout":"fail-closed"})" : "")},
                          runner);
    PluginEvent event = event_on("th-transform");
    // The plugin is attached to exit, so the event has to move there from the entry point it
    // starts with, and it needs a result that can be replaced.
    event.attach_point = AttachPoint::Exit;
    event.result = json::Value{{"text", "old"}};
    // Copied before the run because the event is passed by reference and can be edited in place.
    const Intent before = event.intent;
    PluginAnswer result = run_plugins_at_point(*table, event);
    if (closed) {
      ASSERT_TRUE(std::holds_alternative<PluginRefusal>(result));
      Denial denial = gate_plugin_denial(std::get<PluginRefusal>(result));
      // The suffix tells this refusal from a deny the plugin gave itself, whose policy ends at the
      // plugin's id, as in "plugin:g1".
      EXPECT_EQ(denial.policy, "plugin:t:transform-refused");
      EXPECT_EQ(denial.reason, "transform introduced a registered secret (refused by the egress floor)");
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<PluginProceed>(result));
    EXPECT_EQ(std::get<PluginProceed>(result).mutated_result, (json::Value{{"text", "new result"}}));
    EXPECT_EQ(event.intent, before) << "the intent keeps its old value";
  }
}

// A secret is handled differently in a result than in an intent: the change is kept and the secret
// text is swapped for [secret-redacted:test], where "test" is the name it was registered under.
// Both plugins give the same outcome, so the capability alone explains why the observer's
// replacement comes back as nullopt.
TEST(PluginRuntimeTest, ResultsAreReplacedOnlyByTransformsAndShownRedacted) {
  TraceScope scope(TraceContext{"trc_result", std::nullopt, "th-result"});
  secrets::register_scoped_secret("test", "sk-registered-0123456789");
  auto runner = std::make_shared<ScriptedRunner>();
  auto replace = [](const PluginEvent&) {
    PluginOutcome outcome = proceed_outcome();
    outcome.mutated_result = json::Value("has sk-registered-0123456789");
    return outcome;
  };
  runner->scripts["t"] = replace;
  runner->scripts["o"] = replace;
  PluginEvent event = event_on("th-result");
  event.attach_point = AttachPoint::Exit;
  auto observer = table_of({def_json("o", "exit", "sync", R"(["observe"])")}, runner);
  EXPECT_EQ(std::get<PluginProceed>(run_plugins_at_point(*observer, event)).mutated_result, std::nullopt);
  auto transform = table_of({def_json("t", "exit", "sync", R"(["transform"])")}, runner);
  EXPECT_EQ(std::get<PluginProceed>(run_plugins_at_point(*transform, event)).mutated_result,
            json::Value("has [secret-redacted:test]"));
}

TEST(PluginRuntimeTest, HeaderOperations) {
  TraceScope scope(TraceContext{"trc_headers", std::nullopt, "th-headers"});
  secrets::register_scoped_secret("test", "sk-registered-0123456789");
  auto runner = std::make_shared<ScriptedRunner>();
  auto ops = [](const PluginEvent&) {
    PluginOutcome outcome = proceed_outcome();
    // Of the four Set operations, the one with the secret as literal text is left out, while the
    // ${...} form passes with its outer spaces kept. A Set without a value stores an empty string.
    // Removing a header that is not there does no harm and does not stop the operations after it.
    outcome.header_ops = std::vector<HeaderOp>{
        {HeaderOpKind::Set, "literal-secret", "Bearer sk-registered-0123456789"},
        {HeaderOpKind::Set, "reference", " ${sk-registered-0123456789} "},
        {HeaderOpKind::Set, "plain", "v1"},
        {HeaderOpKind::Set, "empty", std::nullopt},
        {HeaderOpKind::Remove, "absent", std::nullopt},
        {HeaderOpKind::Remove, "x-h", std::nullopt},
    };
    return outcome;
  };
  runner->scripts["e"] = ops;
  runner->scripts["n"] = ops;
  auto table = table_of({def_json("e", "entry", "sync", R"(["enrich"])")}, runner);
  // Header operations edit the event in place, so the check reads event.headers and the returned
  // answer is ignored.
  PluginEvent event = event_on("th-headers");
  run_plugins_at_point(*table, event);
  const std::map<std::string, json::Value> expected = {
      {"reference", " ${sk-registered-0123456789} "}, {"plain", "v1"}, {"empty", ""}};
  // The map is compared whole, so a header left over from fixed_event would fail the test just as
  // a missing one would.
  EXPECT_EQ(event.headers, expected);

  auto without = table_of({def_json("n", "entry", "sync", R"(["gate","transform"])")}, runner);
  // A fresh event is needed because the first one has already been changed by the enrich run.
  PluginEvent untouched = event_on("th-headers");
  run_plugins_at_point(*without, untouched);
  EXPECT_EQ(untouched.headers, fixed_event().headers) << "header ops need the enrich capability";
}

// The text must be valid JSON and a valid approval rule, since both parse results are dereferenced
// straight away.
std::vector<PluginDef> gate_for(const std::string& rule) {
  auto value = json::parse(rule);
  return compile_hitl_rules_to_plugins({*parse_approval_rule(*value)});
}

// A gate is first answered from the event's grants. Without a grant for its rule, the run returns
// a suspension with the rule id, the boundary and the rule's behavior. With the grant, the gate
// goes to the runner like another plugin, and as "ask" has no script the answer is to proceed.
TEST(PluginRuntimeTest, ApprovalGatesSuspendUnlessTheRuleIsApproved) {
  auto runner = std::make_shared<ScriptedRunner>();
  auto gates = gate_for(R"({"publicId":"ask","target":{"kind":"any"},"behavior":{"message":"sure?"}})");
  auto table = table_of({}, runner, gates);
  struct Row {
    ResourceClass resource_class;
    std::string kind;
  };
  // The kind text does not simply repeat the class name: Mcp reads "mcpServer" and Host reads
  // "function".
  for (const Row& row : {Row{ResourceClass::Mcp, "mcpServer"}, Row{ResourceClass::Host, "function"},
                         Row{ResourceClass::Subagent, "agent"}, Row{ResourceClass::SubDelegator, "subDelegator"}}) {
    SCOPED_TRACE(row.kind);
    PluginEvent event = event_on("th-gate");
    event.target.resource_class = row.resource_class;
    PluginAnswer result = run_plugins_at_point(*table, event);
    // This points into result, so result has to stay a named variable for as long as the checks
    // below read through it.
    auto* suspension = std::get_if<PluginSuspension>(&result);
    ASSERT_TRUE(suspension);
    EXPECT_EQ(suspension->rule_id, "ask");
    EXPECT_EQ(suspension->boundary, (SuspendBoundary{row.kind, "entry", "u-1", "fs", "read"}));
    EXPECT_EQ(suspension->behavior, *gates[0].approval_payload);
  }
  EXPECT_TRUE(runner->calls().empty()) << "an unapproved gate never calls the runner";

  // Capture begins after the suspended rows, so the line found below must come from the approved
  // run.
  ScopedLogCapture logs;
  PluginEvent approved = event_on("th-gate");
  // The rule's own id stands second, so the gate has to search the whole list and not just look at
  // its first entry.
  approved.context.grants.hitl_approved_rules = {"other", "ask"};
  EXPECT_TRUE(std::holds_alternative<PluginProceed>(run_plugins_at_point(*table, approved)));
  EXPECT_EQ(runner->calls(), std::vector<std::string>{"ask"});
  bool logged = false;
  for (const auto& entry : logs.entries()) logged |= entry.message == "hitl: rule ask proceeding under human approval";
  EXPECT_TRUE(logged);
}

// Plugins attached to "during" are background work whatever mode they declare: d says sync and
// holds the gate capability, yet the sync run calls s alone. The last argument of
// collect_background_plugins picks the side: false gives the async entry plugins and then the
// during ones, true gives the async exit ones.
TEST(PluginRuntimeTest, DuringPluginsRunOnlyInTheBackgroundAtEntry) {
  auto runner = std::make_shared<ScriptedRunner>();
  auto table = table_of({def_json("d", "during", "sync", R"(["gate"])"), def_json("a", "entry", "async", R"(["observe"])"),
                         def_json("x", "exit", "async", R"(["observe"])"), def_json("s", "entry", "sync", R"(["observe"])")},
                        runner);
  PluginEvent entry = event_on("th-during");
  auto ids = [](const PluginList& list) {
    std::vector<std::string> out;
    for (const auto& def : list) out.push_back(def->public_id);
    return out;
  };
  EXPECT_EQ(ids(collect_background_plugins(*table, entry, false)), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(ids(collect_background_plugins(*table, entry, true)), std::vector<std::string>{"x"});

  run_plugins_at_point(*table, entry);
  EXPECT_EQ(runner->calls(), std::vector<std::string>{"s"}) << "sync runs skip during and async plugins";
  table->dispatch_observe(entry);
  // The queued plugins run on another thread, so the test polls for the third call before it
  // compares the order. In that order a comes before d, as in the collected list, although d was
  // defined first.
  ASSERT_TRUE(eventually([&] { return runner->calls().size() == 3; }));
  EXPECT_EQ(runner->calls(), (std::vector<std::string>{"s", "a", "d"}));
}

// A consequence follows from an outcome that is more than a plain proceed. flagger denies and loud
// proceeds with a reason, and both leave a note; quiet proceeds without a reason and leaves none,
// although it is configured to halt. Halting adds to the note and does not replace it, as loud
// shows. The deny counts here even though flagger merely observes.
TEST(PluginRuntimeTest, BackgroundConsequencesFlagAndHalt) {
  auto runner = std::make_shared<ScriptedRunner>();
  runner->scripts["quiet"] = [](const PluginEvent&) { return proceed_outcome(); };
  runner->scripts["loud"] = [](const PluginEvent&) { return answer(PluginDecision::Proceed, "odd"); };
  runner->scripts["flagger"] = [](const PluginEvent&) { return answer(PluginDecision::Deny); };
  auto table = table_of({def_json("quiet", "exit", "async", R"(["observe"])", R"(,"outcome":{"asyncConsequence":"halt"})"),
                         def_json("flagger", "exit", "async", R"(["observe"])", R"(,"outcome":{"asyncConsequence":"flag"})"),
                         def_json("loud", "exit", "async", R"(["observe"])", R"(,"outcome":{"asyncConsequence":"halt"})")},
                        runner);
  PluginEvent event = event_on("th-consequence");
  event.attach_point = AttachPoint::Exit;
  // The job is run directly and not through the queue, so its notes, halt and records can be
  // checked as soon as the call returns.
  run_background_job(BackgroundJob{event, collect_background_plugins(*table, event, true), runner});
  // A note ends at the plugin's id when there is no reason; otherwise the reason follows after a
  // colon.
  EXPECT_EQ(plugin_flag_notes("th-consequence"),
            (std::vector<std::string>{"flagged by plugin:flagger", "flagged by plugin:loud: odd"}));
  EXPECT_TRUE(thread_halted_by_plugin("th-consequence"));
  // Three records stand against two notes, because a run is journaled even when it has no
  // consequence.
  EXPECT_EQ(plugin_records("th-consequence").size(), 3u);

  PluginEvent quiet = event_on("th-quiet");
  // Entry 0 is the plugin quiet. Run alone under a new thread id, it shows that the halt above did
  // not come from it.
  run_background_job(BackgroundJob{quiet, {table->list(AttachPoint::Exit, ResourceClass::Mcp)[0]}, runner});
  EXPECT_TRUE(plugin_flag_notes("th-quiet").empty());
  EXPECT_FALSE(thread_halted_by_plugin("th-quiet"));
}

// Holds every run of the plugin "bg" until opened.
class HeldRunner final : public PluginRunner {
 public:
  // The gate plugin g runs on the test's own thread, so plugins other than "bg" must return at
  // once; a held g would block the test before it could open the release. The counter rises before
  // the wait, which lets the test see that the worker is inside a job.
  PluginOutcome run(const PluginDef& def, const PluginEvent&, std::stop_token stop) const override {
    if (def.public_id != "bg") return proceed_outcome();
    started.fetch_add(1);
    release.wait(stop);
    return proceed_outcome();
  }
  // Raised on the worker and read by the test thread, hence atomic.
  mutable std::atomic<int> started{0};
  corvane::testing::Gate release;
};

// One job is held in the worker and kBackgroundQueueCapacity more fill the queue behind it, so the
// next try_dispatch has to answer false at once and not wait for room.
TEST(PluginRuntimeTest, AFullQueueDropsTheJobAndTheInvocationGoesOn) {
  auto held = std::make_shared<HeldRunner>();
  auto table = table_of({def_json("bg", "entry", "async", R"(["observe"])"), def_json("g", "entry", "sync", R"(["gate"])")},
                        held);
  PluginEvent event = event_on("th-full");
  table->dispatch_observe(event);
  // Until the worker has taken the first job, that job still fills a place in the queue, and the
  // loop below could come out one place short.
  ASSERT_TRUE(eventually([&] { return held->started.load() == 1; })) << "the worker holds the first job";
  const PluginList defs = collect_background_plugins(*table, event, false);
  for (std::size_t i = 0; i < kBackgroundQueueCapacity; ++i) {
    ASSERT_TRUE(background_plugin_queue().try_dispatch(BackgroundJob{event, defs, held})) << i;
  }
  EXPECT_FALSE(background_plugin_queue().try_dispatch(BackgroundJob{event, defs, held}));

  // The gateway's own sequence still completes: dispatch (dropped) then the sync run.
  table->dispatch_observe(event);
  EXPECT_TRUE(std::holds_alternative<PluginProceed>(run_plugins_at_point(*table, event)));
  held->release.open();
  // The held job and the full queue make 1 + kBackgroundQueueCapacity starts; the two refused jobs
  // add none. Waiting for them also lets the process-wide queue drain before another test uses it.
  EXPECT_TRUE(eventually([&] { return held->started.load() == 1 + static_cast<int>(kBackgroundQueueCapacity); }))
      << held->started.load();
}

// Counts runs, then runs the definition as a configured table's runner does (built-ins in
// process, through the process-wide outcome cache).
class CountingAttachedRunner final : public PluginRunner {
 public:
  PluginOutcome run(const PluginDef& def, const PluginEvent& event, std::stop_token stop) const override {
    // Counted before the plugin runs, so a caller can tell that the worker has begun.
    runs.fetch_add(1);
    return run_attached_plugin(def, event, stop);
  }
  mutable std::atomic<int> runs{0};
};

// The background worker is joined only while the process exits, after every static built
// later than its queue is gone: the worker is started first, then a full queue of jobs that
// look up built-in plugins, note consequences and journal runs is left for it as the process
// exits.
[[noreturn]] void exit_while_background_plugins_run() {
  // Called just to build the queue. Statics are destroyed in reverse order of construction, so
  // those first used from here on are gone before the worker is joined; moving this call further
  // down would change what the test exercises.
  background_plugin_queue();
  auto runner = std::make_shared<CountingAttachedRunner>();
  auto table = table_of({def_json("bg", "entry", "async", R"(["observe"])", R"(,"outcome":{"asyncConsequence":"flag"})")},
                        runner);
  const PluginEvent event = event_on("th-exit");
  const PluginList defs = collect_background_plugins(*table, event, false);
  // It does not matter how many jobs are accepted, since the worker may already be taking some.
  // What counts is a backlog that outlasts the wait for the first run.
  for (std::size_t i = 0; i < kBackgroundQueueCapacity; ++i) {
    (void)background_plugin_queue().try_dispatch(BackgroundJob{event, defs, runner});
  }
  while (runner->runs.load() == 0) std::this_thread::yield();
  // std::exit runs the static destructors, the moment under test, which _Exit would skip. It does
  // not unwind the stack, so table, runner and defs are not destroyed here.
  std::exit(0);
}

// The environment variable splits the test into two roles. When it is set, the process fills its
// queue and exits without reaching the code below. When it is not, the process starts itself again
// with the variable set and checks how that child ended.
TEST(PluginRuntimeTest, BackgroundPluginsRunThroughProcessExit) {
  // The name before the equals sign must match the one env_get reads below; otherwise the child
  // would take the parent's role and start children of its own.
  constexpr const char* kChild = "CORVANE_TEST_EXIT_WHILE_PLUGINS_RUN=1";
  if (env_get("CORVANE_TEST_EXIT_WHILE_PLUGINS_RUN")) exit_while_background_plugins_run();
  // Each exit runs in a fresh copy of this program, started for this test alone, so its queue
  // and worker are built there first whatever this process has built already.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.emplace_back(kChild);
  // These pointers lead into the strings of environment, so they are taken after the last
  // emplace_back, which could move the strings. execve needs the closing null to find the end of
  // the list.
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Must follow the suite and test name if either changes; otherwise the child would run a
  // different set of tests and its exit would prove nothing about this one.
  std::string filter = "--gtest_filter=PluginRuntimeTest.BackgroundPluginsRunThroughProcessExit";
  // /proc/self/exe names the running program, so the child is the same binary wherever the test
  // was started from.
  char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  // How far the worker has got when the exit begins varies from run to run, so several rounds meet
  // more than one timing.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Writes out pending output, so that the parent's earlier lines come before those of the
    // child.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // After fork the child has just the calling thread, and a lock held by another thread stays
    // locked, so it goes straight to execve. If that fails, _Exit leaves without running the
    // parent's copied destructors, and the code 127 fails the status check below.
    if (child == 0) {
      ::execve("/proc/self/exe", argv, envp.data());
      std::_Exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Checked first because WEXITSTATUS has a meaning only after a normal exit; a crash during
    // shutdown shows up here as a signal.
    ASSERT_TRUE(WIFEXITED(status)) << "the exiting process died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Counts the events handed to the table.
class CountingTable final : public PluginTable {
 public:
  // Shares ownership of the wrapped table, so a test can pass the result of table_of straight in.
  explicit CountingTable(std::shared_ptr<const PluginTable> inner) : inner_(std::move(inner)) {}
  bool has_plugins(AttachPoint point, ResourceClass resource_class) const override {
    return inner_->has_plugins(point, resource_class);
  }
  void dispatch_observe(const PluginEvent& event) const override {
    // Counts events offered, not runs: the number rises before forwarding, so it includes an event
    // whose job the queue then refuses.
    dispatched.fetch_add(1);
    inner_->dispatch_observe(event);
  }
  PluginAnswer run_at_point(PluginEvent& event, std::stop_token stop) const override {
    return inner_->run_at_point(event, std::move(stop));
  }
  mutable std::atomic<int> dispatched{0};

 private:
  std::shared_ptr<const PluginTable> inner_;
};

TEST(LoopTurnEventTest, OnlyAgentObserversGetTheTurnNotice) {
  auto runner = std::make_shared<ScriptedRunner>();
  CountingTable model_only(table_of(
      {def_json("m", "exit", "async", R"(["observe"])", R"(,"matcher":{"resourceClasses":["model"]})")}, runner));
  emit_loop_turn_plugin_event(model_only, "th-loop", "plan", "done");
  // The check is on the dispatch count and not on the runner's calls, because a background run
  // that has not started yet would look the same as none.
  EXPECT_EQ(model_only.dispatched.load(), 0) << "no agent observers: no event";

  CountingTable agent(table_of(
      {def_json("a", "exit", "async", R"(["observe"])", R"(,"matcher":{"resourceClasses":["agent"]})")}, runner));
  emit_loop_turn_plugin_event(agent, "th-loop", "plan", "done");
  ASSERT_TRUE(eventually([&] { return runner->calls().size() == 1; }));
  // ScriptedRunner adds to its calls and events under one lock, so the first event is there once
  // the wait above has seen one call.
  PluginEvent seen = runner->events()[0];
  EXPECT_EQ(seen.attach_point, AttachPoint::Exit);
  EXPECT_EQ(seen.mode, PluginMode::Async);
  EXPECT_EQ(seen.target.id, "loop");
  EXPECT_EQ(seen.target.operation, "turn");
  EXPECT_EQ(seen.principal.thread_id, "th-loop");
  EXPECT_EQ(seen.intent.task_summary, "loop turn: strategy=plan terminal=done");
}

}  // namespace
}  // namespace corvane::invocation::plugins
