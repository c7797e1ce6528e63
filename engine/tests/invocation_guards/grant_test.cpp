/*
 * Tests who may run a worker, from the glob matcher up to the evaluator that guards each call. A
 * call is first matched against grants by subject, zone, class and parameter scopes; the best
 * match, or a default grant, gives a decision with an approval level. The evaluator then weighs
 * that level against the posture of the current run and writes the admitting grant into the
 * payload. Payloads with an "invocation" object are checked against the registry, other worker
 * calls against the plan grant text. Grants and cached decisions live in a shared gate state,
 * while trust and session approval belong to the run.
 */
#include "invocation/grant/grant_evaluator.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "invocation/grant/glob_match.h"
#include "invocation/grant/trust_grant.h"
#include "runtime/run_posture.h"
#include "runtime/task_context.h"

namespace corvane::invocation::grant {
namespace {

using invocation::grant::ParamSpec;
using invocation::grant::WorkerGrantView;
using invocation::grant::WorkerRegistry;

// Worker manifests stand in for the worker catalogue.
WorkerGrantView manifest(std::string id, OperationClass operation_class, std::vector<Zone> zones = {Zone::Sandbox},
                        bool elevated = false) {
  // "path" is a scoped parameter and "mode" is not. The cache test relies on this: another path
  // gives another cache entry, another mode does not.
  return {std::move(id), operation_class, std::move(zones), {{"path", true}, {"mode", false}}, elevated};
}

// The zones and classes here decide the results below. file.read.raw has no host zone, so a host
// request for it is refused, while file.list declares both. sys.admin is the one elevated worker.
// The map is filled first and then handed out as const, keyed by the worker's own id.
std::shared_ptr<const WorkerRegistry> fixture_registry() {
  auto registry = std::make_shared<WorkerRegistry>();
  for (auto m : {
           manifest("file.read.raw", OperationClass::Read),
           manifest("file.list", OperationClass::Read, {Zone::Sandbox, Zone::Host}),
           manifest("file.write.text", OperationClass::Write, {Zone::Sandbox, Zone::Host}),
           manifest("sys.admin", OperationClass::Compute, {Zone::Sandbox, Zone::Host}, true),
           manifest("sys.env.read", OperationClass::Read, {Zone::Host}),
           manifest("transfer.sandbox_to_host.copy", OperationClass::Write, {Zone::Host}),
       }) {
    registry->emplace(m.worker_id, m);
  }
  return registry;
}

// Builds a plain allowing grant. Deny, class, approval level, source and run id keep their
// defaults, and a test sets the one it is about afterwards.
TrustGrant grant(std::string id, GrantSubject subject, Zone zone = Zone::Sandbox, ParamScopes scopes = {}) {
  TrustGrant g;
  g.id = std::move(id);
  g.subject = std::move(subject);
  g.zone = zone;
  g.scopes = std::move(scopes);
  return g;
}

// These three kinds also form the rank used when several grants match: an exact subject beats a
// group, whatever the scopes say.
GrantSubject exact(std::string text) { return {SubjectKind::Exact, std::move(text)}; }
GrantSubject group(std::string text) { return {SubjectKind::Group, std::move(text)}; }
GrantSubject glob(std::string text) { return {SubjectKind::Glob, std::move(text)}; }

TEST(GlobMatch, MatchesLikeTheRecursiveDefinition) {
  // "?" takes one whole UTF-8 character, not one byte: the two bytes C3 A9 match a single "?".
  // Matching is case-sensitive, "*" may match nothing, and the pattern has to cover the text to
  // its end.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"*", "", true},           {"", "", true},          {"", "a", false},          {"a*", "abc", true},
      {"*c", "abc", true},       {"a?c", "abc", true},    {"a?c", "ac", false},      {"*a*b", "xaxb", true},
      {"*a*b", "xaxbx", false},  {"a*b*c", "abbbc", true}, {"??", "\xC3\xA9x", true}, {"?", "\xC3\xA9", true},
      {"A*", "abc", false},      {"*.*", "file.read", true}, {"**x", "x", true},     {"a*", "b", false},
  };
  for (const auto& [pattern, text, expected] : cases) {
    EXPECT_EQ(glob_match(pattern, text), expected) << pattern << " vs " << text;
  }
}

// The recursive definition, tried on every suffix at a star, longest first.
bool recursive_glob(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*') {
    // Counts from text.size() down to 0. The decrement inside the condition keeps the unsigned
    // counter from wrapping before the loop ends, and skipping the whole text is valid because
    // substr at size() gives an empty view.
    for (std::size_t skip = text.size() + 1; skip-- > 0;) {
      if (recursive_glob(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  // Here "?" takes a single byte, unlike in glob_match. The two agree on the one-byte letters used
  // below; a wider alphabet would need a change here first.
  if (text.empty() || (pattern[0] != '?' && pattern[0] != text[0])) return false;
  return recursive_glob(pattern.substr(1), text.substr(1));
}

TEST(GlobMatch, AgreesWithTheRecursiveFormOnEverySmallCase) {
  // Every pattern over {a, b, *, ?} up to 5 symbols against every text over {a, b} up to 5.
  auto all_words = [](std::string_view alphabet, std::size_t max_length) {
    std::vector<std::string> words = {""};
    // begin and end mark the words of the previous length, so each pass extends just those by one
    // letter. end is fixed before the pass, because the vector grows while it is being read.
    for (std::size_t begin = 0, length = 0; length < max_length; ++length) {
      std::size_t end = words.size();
      for (std::size_t i = begin; i < end; ++i) {
        for (char c : alphabet) words.push_back(words[i] + c);
      }
      begin = end;
    }
    return words;
  };
  // This gives 1 + 4 + 16 + 64 + 256 + 1024 = 1365 patterns and 1 + 2 + 4 + 8 + 16 + 32 = 63
  // texts, about 86000 pairs.
  auto patterns = all_words("ab*?", 5);
  auto texts = all_words("ab", 5);
  for (const auto& pattern : patterns) {
    for (const auto& text : texts) {
      ASSERT_EQ(glob_match(pattern, text), recursive_glob(pattern, text)) << pattern << " vs " << text;
    }
  }
}

// Backtracking over every star would take on the order of 5000^200 steps here and never
// finish within the test's time limit; the one-star matcher does at most a few million.
TEST(GlobMatch, PathologicalPatternFinishes) {
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "*b";
  std::string text(5000, 'a');
  // Every "*a" finds its letter, so the mismatch shows only at the final "*b". That is the worst
  // case for backtracking. Adding one "b" to the text turns it into a match.
  EXPECT_FALSE(glob_match(pattern, text));
  EXPECT_TRUE(glob_match(pattern, text + "b"));
}

TEST(GrantMatching, SubjectsScopesAndSpecificity) {
  // A group covers its own name and anything below it after a dot. "filesystem.scan" merely begins
  // with the same letters and stays outside.
  EXPECT_TRUE(subject_matches_worker(group("file"), "file.read.raw"));
  EXPECT_TRUE(subject_matches_worker(group("file"), "file"));
  EXPECT_FALSE(subject_matches_worker(group("file"), "filesystem.scan"));
  EXPECT_TRUE(subject_matches_worker(glob("file.*"), "file.list"));
  EXPECT_FALSE(subject_matches_worker(exact("file"), "file.list"));

  ParamScopes scopes = {{"mode", ParamScope::one_of({"r", "w"})}, {"path", ParamScope::glob("/tmp/*")}};
  // Every scope has to be met by its parameter. A value that is not a string, or params that are
  // not an object, fail a constrained scope.
  EXPECT_TRUE(scopes_cover_params(scopes, {{"path", "/tmp/x"}, {"mode", "r"}}));
  EXPECT_FALSE(scopes_cover_params(scopes, {{"path", "/etc/x"}, {"mode", "r"}}));
  EXPECT_FALSE(scopes_cover_params(scopes, {{"path", "/tmp/x"}, {"mode", 1}}));
  EXPECT_FALSE(scopes_cover_params(scopes, "not an object"));
  // An any scope does not even need the parameter to be present, so null params pass. An empty
  // one_of list is the opposite and covers no value, not even an empty string.
  EXPECT_TRUE(scopes_cover_params({{"x", ParamScope::any()}}, nullptr));
  EXPECT_FALSE(scopes_cover_params({{"x", ParamScope::one_of({})}}, {{"x", ""}}));

  EXPECT_TRUE(scopes_unconstrained({{"x", ParamScope::any()}}));
  EXPECT_FALSE(scopes_unconstrained(scopes));
  // one_of: 50 + 2; glob "/tmp/*": 1 + 5 literal characters.
  EXPECT_EQ(grant_specificity(scopes), 58u);
  // An exact scope weighs 100 and an any scope adds 0. One exact value therefore outweighs the
  // one_of and glob pair above, 100 against 58.
  EXPECT_EQ(grant_specificity({{"p", ParamScope::exact("v")}, {"q", ParamScope::any()}}), 100u);
}

TEST(GrantMatching, PlanGrantPatterns) {
  EXPECT_EQ(parse_plan_grant_patterns(std::nullopt), std::nullopt);
  // nullopt means that the plan sets no limit, and blank text or a lone "*" reads the same way.
  // ",," is different: it gives a list that is present but has no patterns.
  EXPECT_EQ(parse_plan_grant_patterns("  "), std::nullopt);
  EXPECT_EQ(parse_plan_grant_patterns("*"), std::nullopt);
  EXPECT_EQ(parse_plan_grant_patterns(",,"), std::vector<GrantSubject>{});
  // Entries are trimmed and blank ones dropped. A star makes an entry a glob; without one it is an
  // exact name.
  auto patterns = parse_plan_grant_patterns("a.b, ,c*");
  EXPECT_EQ(patterns, (std::vector<GrantSubject>{exact("a.b"), glob("c*")}));
}

struct DecisionRow {
  std::string name;
  WorkerGrantView manifest;
  Zone zone;
  // Stands for the run's posture. It opens the default grant to workers beyond the read class, but
  // in the sandbox zone alone.
  bool workspace_trusted;
  std::vector<TrustGrant> grants;
  json::Value params;
  // nullopt leaves the plan out of the decision. A list must contain a pattern that covers the
  // worker, or the call is refused before a default grant can help.
  std::optional<std::vector<GrantSubject>> plan;
  GrantDecision expected;
};

// Whole decisions are compared, so an admitted one must carry an empty reason, and a refused one
// an empty grant id and level 0.
GrantDecision allowed(std::string id, std::uint8_t level) { return {true, std::move(id), level, {}}; }
GrantDecision refused(DenyReason::Kind kind, std::string id = {}) { return {false, {}, 0, {kind, std::move(id)}}; }

TEST(DecideWorkerGrant, DecisionTable) {
  // The manifests are passed straight to the decision function, so these rows depend on neither a
  // registry nor a cache nor a task context.
  auto read = manifest("file.read.raw", OperationClass::Read);
  auto write = manifest("file.write.text", OperationClass::Write, {Zone::Sandbox, Zone::Host});
  auto elevated = manifest("sys.admin", OperationClass::Compute, {Zone::Sandbox, Zone::Host}, true);
  // A group subject without scopes has both a low rank and specificity 0. That it still beats an
  // exact grant of specificity 100 shows that deny is settled before any ranking.
  auto denying = grant("deny-1", group("file"));
  denying.deny = true;
  auto scoped_exact = grant("exact-scoped", exact("sys.admin"), Zone::Sandbox, {{"path", ParamScope::exact("/w")}});
  // The subject names the read worker but the grant is for the write class, so it drops out and
  // the default grant answers instead.
  auto writes_only = grant("write-class", exact("file.read.raw"));
  writes_only.operation_class = OperationClass::Write;
  auto level_two = grant("lvl", exact("file.write.text"));
  level_two.approval_level = 2;

  // Candidates are ordered by subject rank, then specificity, then position. In the rank row a
  // group grant of specificity 100 loses to an exact one of 0; with both equal, the later grant
  // wins. The level is then the highest that applies: a level 0 grant for a write worker in the
  // host zone comes out as 2, and an elevated worker gets 1 unless its grant is exact and scoped.
  const std::vector<DecisionRow> rows = {
      {"read worker falls back to the default grant", read, Zone::Sandbox, false, {}, nullptr, std::nullopt,
       allowed("default:file.read.raw", 0)},
      {"write worker needs a grant", write, Zone::Sandbox, false, {}, nullptr, std::nullopt,
       refused(DenyReason::Kind::NoTrustGrant)},
      {"write worker under a trusted workspace", write, Zone::Sandbox, true, {}, nullptr, std::nullopt,
       allowed("default:file.write.text", 0)},
      {"undeclared zone", read, Zone::Host, true, {grant("h", exact("file.read.raw"), Zone::Host)}, nullptr,
       std::nullopt, refused(DenyReason::Kind::ZoneNotDeclared)},
      {"no default grant outside the sandbox", write, Zone::Host, true, {}, nullptr, std::nullopt,
       refused(DenyReason::Kind::NoTrustGrant)},
      {"rank before specificity",
       read, Zone::Sandbox, false,
       {grant("group-scoped", group("file"), Zone::Sandbox, {{"path", ParamScope::exact("/a")}}),
        grant("exact-plain", exact("file.read.raw"))},
       {{"path", "/a"}}, std::nullopt, allowed("exact-plain", 0)},
      {"equal rank and specificity: the later grant", read, Zone::Sandbox, false,
       {grant("first", exact("file.read.raw")), grant("second", exact("file.read.raw"))}, nullptr, std::nullopt,
       allowed("second", 0)},
      {"specificity among equal ranks", read, Zone::Sandbox, false,
       {grant("scoped", glob("file.*"), Zone::Sandbox, {{"path", ParamScope::glob("/a*")}}),
        grant("plain", glob("file.*"))},
       {{"path", "/abc"}}, std::nullopt, allowed("scoped", 0)},
      {"deny wins over a more specific grant", read, Zone::Sandbox, false,
       {grant("specific", exact("file.read.raw"), Zone::Sandbox, {{"path", ParamScope::exact("/a")}}), denying},
       {{"path", "/a"}}, std::nullopt, refused(DenyReason::Kind::ExplicitDeny, "deny-1")},
      {"grant of another class is no candidate", read, Zone::Sandbox, false, {writes_only}, nullptr, std::nullopt,
       allowed("default:file.read.raw", 0)},
      {"uncovered scopes make no candidate", read, Zone::Sandbox, false,
       {grant("s", exact("file.read.raw"), Zone::Sandbox, {{"path", ParamScope::exact("/a")}})},
       {{"path", "/b"}}, std::nullopt, allowed("default:file.read.raw", 0)},
      {"plan patterns must name the worker", read, Zone::Sandbox, false, {}, nullptr,
       std::vector<GrantSubject>{exact("file.list"), glob("x*")}, refused(DenyReason::Kind::PlanGrantDoesNotCover)},
      {"plan pattern glob", read, Zone::Sandbox, false, {}, nullptr, std::vector<GrantSubject>{glob("file.*")},
       allowed("default:file.read.raw", 0)},
      {"elevated under the default grant needs approval", elevated, Zone::Sandbox, true, {}, nullptr, std::nullopt,
       allowed("default:sys.admin", 1)},
      {"elevated under an exact scoped grant does not", elevated, Zone::Sandbox, false, {scoped_exact},
       {{"path", "/w"}}, std::nullopt, allowed("exact-scoped", 0)},
      {"host zone raises write workers to 2", write, Zone::Host, false,
       {grant("hw", exact("file.write.text"), Zone::Host)}, nullptr, std::nullopt, allowed("hw", 2)},
      {"grant level kept when higher", write, Zone::Sandbox, false, {level_two}, nullptr, std::nullopt,
       allowed("lvl", 2)},
  };
  for (const auto& row : rows) {
    // The argument order differs from the order of the row's fields: params and plan come before
    // zone and trust.
    EXPECT_EQ(decide_worker_grant(row.manifest, row.params, row.plan, row.zone, row.workspace_trusted, row.grants),
              row.expected)
        << row.name;
  }
  EXPECT_EQ(render_deny_reason({DenyReason::Kind::ExplicitDeny, "g7"}), "explicit deny grant g7");
}

// ---- the evaluator ----

struct Call {
  // Tests fill this with designated initialisers, which must follow the declaration order. A new
  // field in the middle is fine, but reordering the fields breaks the calls.
  TargetKind kind = TargetKind::Worker;
  std::string target;
  std::string operation = "run";
  json::Value payload;
  // Raw text as a plan would carry it. The evaluator parses it, so the prefix such as "worker:" is
  // part of what gets matched.
  std::optional<std::string> plan_grant;
  bool investigate = false;
  // Part of the cache fingerprint: the same call from another thread gets its own cached decision.
  std::string thread = "t1";
};

struct Evaluated {
  Verdict verdict;
  // The payload as the evaluator left it, since admission may add or strip a grant reference.
  json::Value payload;
};

Evaluated run(const GrantEvaluator& evaluator, const Call& call) {
  Principal principal{call.thread, "cli"};
  principal.investigate = call.investigate;
  auto invocation = Invocation::create(principal, call.kind, {call.target, call.operation}, nullptr);
  invocation.grants.plan_grant = call.plan_grant;
  // Works on a copy, because evaluating changes the payload through the context. The const Call
  // can then be run again unchanged, which the repeated calls in the tests below depend on.
  json::Value payload = call.payload;
  EvalContext context{invocation, payload, ChainStage::Input};
  auto result = evaluator.evaluate(context);
  // An evaluator error marks the test as failed but does not end it. The caller then gets a
  // default verdict, so the error text printed here is the message to read first.
  EXPECT_TRUE(result) << (result ? "" : result.error());
  return {result ? *result : Verdict{}, payload};
}

// The "invocation" object is what marks a payload as a registry call. Null params or zone are left
// out altogether, so the evaluator meets a missing key and not a null value.
json::Value worker_call(json::Value params = nullptr, json::Value zone = nullptr) {
  json::Value call = json::Value::object();
  if (!params.is_null()) call["params"] = params;
  if (!zone.is_null()) call["zone"] = zone;
  return {{"invocation", call}};
}

// Hands back a context that carries the posture but does not activate it. The caller has to keep
// it in a TaskContextScope for as long as the calls should see it.
runtime::TaskContext with_posture(std::shared_ptr<runtime::RunPosture> posture) {
  return runtime::current_task_context_with([&](runtime::TaskContext& task) { task.run_posture = std::move(posture); });
}

// Every case runs inside one agent run, whose posture starts untrusted and asking.
class GrantEvaluatorTest : public ::testing::Test {
 protected:
  // Declaration order matters in this fixture: evaluator is built from state and run_scope from
  // posture, so both sources must come first. Each test gets a new fixture, hence an empty grant
  // list and an empty cache.
  std::shared_ptr<WorkerGateState> state = std::make_shared<WorkerGateState>(fixture_registry());
  GrantEvaluator evaluator{state, nullptr};
  std::shared_ptr<runtime::RunPosture> posture = std::make_shared<runtime::RunPosture>();
  // Makes the posture current for the whole test body. Tests change the posture object afterwards,
  // and the evaluator sees the change at the next call because both share it.
  runtime::TaskContextScope run_scope{with_posture(posture)};

  void expect_pass(const Call& call) { EXPECT_EQ(run(evaluator, call).verdict.action, GuardAction::Pass) << call.target; }
  // Compares the full detail text, so the wording of a refusal is part of what these tests fix.
  void expect_block(const Call& call, std::string detail) {
    auto verdict = run(evaluator, call).verdict;
    EXPECT_EQ(verdict.action, GuardAction::Block) << call.target;
    EXPECT_EQ(verdict.detail, detail);
  }
};

TEST_F(GrantEvaluatorTest, PlanGrantRoadForCallsOutsideTheRegistry) {
  // The payload has no "invocation" object, so the pattern is matched against "worker:" plus the
  // target, and the registry is not what admits the call.
  expect_pass({.target = "file.read.raw", .payload = {{"x", 1}}, .plan_grant = "worker:file.*"});
  expect_block({.target = "sys.env.read", .payload = {{"x", 1}}, .plan_grant = "worker:file.*"},
               "plan grant worker:file.* does not cover worker:sys.env.read");
  // A missing plan grant refuses on this road, whereas on the registry road a missing one sets no
  // limit.
  expect_block({.target = "file.read.raw", .payload = nullptr}, "no plan grant presented for worker:file.read.raw");
  // Without an installed gate state even registry-shaped calls take this road.
  GrantEvaluator before_boot{nullptr, nullptr};
  EXPECT_EQ(run(before_boot, {.target = "file.read.raw", .payload = worker_call(), .plan_grant = "*"}).verdict.action,
            GuardAction::Pass);
}

TEST_F(GrantEvaluatorTest, RegistryRoadAdmitsAndCitesTheGrant) {
  auto evaluated = run(evaluator, {.target = "file.read.raw", .payload = worker_call()});
  EXPECT_EQ(evaluated.verdict.action, GuardAction::Pass);
  // The cited id is made from "default:" and the worker's name, because no stored grant took part
  // in the admission.
  EXPECT_EQ(evaluated.payload["invocation"]["grantRef"], "default:file.read.raw");

  expect_block({.target = "file.write.text", .payload = worker_call()}, "no user trust grant covers this worker");
  // Changes the posture while the evaluator exists. The write call refused just above now passes
  // under the default grant.
  posture->trust_workspace();
  expect_pass({.target = "file.write.text", .payload = worker_call()});

  expect_block({.target = "nope", .payload = worker_call()}, "worker nope not in registry");
  // The workspace is trusted by now, so the refusal comes from the investigate overlay, which no
  // amount of trust lifts for a write worker.
  expect_block({.target = "file.write.text", .payload = worker_call(), .investigate = true},
               "overlay investigate permits read-class only; file.write.text is Write");
  // An unknown zone string reads as the sandbox; a zone the worker lacks is refused.
  expect_pass({.target = "file.read.raw", .payload = worker_call(nullptr, "Host")});
  expect_block({.target = "file.read.raw", .payload = worker_call(nullptr, "host")},
               "the worker does not declare the requested zone");
}

TEST_F(GrantEvaluatorTest, OneRunsPostureNeverAdmitsAnotherRunsCalls) {
  // This grant names no run, so it matches in both runs. What separates them is the approval
  // level, which the session has to have approved.
  TrustGrant approval = grant("tg_0123", exact("sys.admin"));
  approval.source = "approval";
  state->push_trust_grant(approval);
  const Call write{.target = "file.write.text", .payload = worker_call()};
  const Call elevated{.target = "sys.admin", .payload = worker_call({{"a", 1}})};
  {
    auto trusting = std::make_shared<runtime::RunPosture>();
    trusting->trust_workspace();
    trusting->approve_session();
    // The inner scope makes the trusting posture current and restores the fixture's own when the
    // block ends.
    runtime::TaskContextScope other_run(with_posture(trusting));
    expect_pass(write);
    expect_pass(elevated);
  }
  // Same thread, same calls, decisions cached: this run is still untrusted and asking.
  expect_block(write, "no user trust grant covers this worker");
  // The grant still matches here, but the unscoped elevated call needs level 1 and this run's
  // session is not approved. The message lists the parameter keys, without their values.
  expect_block(elevated, "needs-approval: sys.admin (keys=[a])");
  // A context without a posture counts as untrusted, so a call outside any run gains nothing from
  // the runs before it.
  runtime::TaskContextScope outside_any_run(runtime::TaskContext{});
  expect_block(write, "no user trust grant covers this worker");
}

// The grant a user's "yes" leaves belongs to the run that asked: it admits that run's later
// calls of the same worker, none of another run (another thread or folder, a later turn), and
// it is gone when the run ends. Before, it had no scope and admitted every later call.
TEST_F(GrantEvaluatorTest, AYesInOneRunAdmitsNothingInAnother) {
  TrustGrant approval = grant("tg_run", exact("file.write.text"));
  approval.source = "approval";
  // Ties the grant to the fixture's run. The posture created in the block below has a run id of
  // its own, so the grant is no candidate there.
  approval.run_id = posture->run_id();
  state->push_trust_grant(approval);
  const Call write{.target = "file.write.text", .payload = worker_call()};
  expect_pass(write);
  {
    runtime::TaskContextScope other_run(with_posture(std::make_shared<runtime::RunPosture>()));
    expect_block(write, "no user trust grant covers this worker");
    expect_block({.target = "file.write.text", .payload = worker_call(), .thread = "another-thread"},
                 "no user trust grant covers this worker");
  }
  // Passes again after the refusals in the other run, which neither used up nor replaced the
  // grant.
  expect_pass(write);
  // Removes the grant from the list itself, so a decision cached from the passes above must not
  // admit the next call either.
  state->drop_run_grants(posture->run_id());
  expect_block(write, "no user trust grant covers this worker");
  EXPECT_TRUE(state->read_trust_grants([](const auto& list) { return list.empty(); }));
}

TEST_F(GrantEvaluatorTest, CallerWrittenGrantRefIsReplacedOrRemoved) {
  // The forged reference sits in both places where the evaluator may write one: inside
  // "invocation" for registry calls and at the top level for host calls.
  json::Value forged = {{"invocation", {{"grantRef", "tg_forged"}}}, {"grantRef", "tg_forged"}};
  auto admitted = run(evaluator, {.target = "file.read.raw", .payload = forged});
  // The inner reference is replaced by the grant that really admitted the call and the top-level
  // one is removed. Anything that reads the payload later can thus rely on the citation.
  EXPECT_EQ(admitted.payload, (json::Value{{"invocation", {{"grantRef", "default:file.read.raw"}}}}));
  auto refused = run(evaluator, {.target = "file.write.text", .payload = forged});
  EXPECT_EQ(refused.verdict.action, GuardAction::Block);
  // A refused call keeps no reference at all; the "invocation" object remains, but empty.
  EXPECT_EQ(refused.payload, (json::Value{{"invocation", json::Value::object()}}));
  // The operation is not one of the guarded host crossings, and the top-level reference is removed
  // all the same.
  auto host = run(evaluator, {.kind = TargetKind::Host, .target = "x", .operation = "other", .payload = forged});
  EXPECT_FALSE(host.payload.contains("grantRef"));
}

TEST_F(GrantEvaluatorTest, ApprovalLevelsNeedTheSessionApproved) {
  TrustGrant approval = grant("tg_0123", exact("sys.admin"));
  approval.source = "approval";
  state->push_trust_grant(approval);
  // The approval grant has no scopes, so the elevated worker stays at level 1. Keys are listed in
  // sorted order; a value that looks like a secret is reported by the marker and is not shown.
  expect_block({.target = "sys.admin", .payload = worker_call({{"token", "password=hunter2"}, {"a", 1}})},
               "needs-approval: sys.admin (keys=[a,token] [secret-redacted])");
  // For the path "/w" this grant has specificity 100 against 0 for the unscoped one. It wins and,
  // being exact and scoped, needs no approval.
  state->push_trust_grant(grant("scoped", exact("sys.admin"), Zone::Sandbox, {{"path", ParamScope::exact("/w")}}));
  expect_pass({.target = "sys.admin", .payload = worker_call({{"path", "/w"}})});
  posture->approve_session();
  // The path "/other" is outside the scoped grant, so the call falls back to the unscoped one. It
  // passes now because the session has been approved.
  expect_pass({.target = "sys.admin", .payload = worker_call({{"path", "/other"}})});
}

TEST_F(GrantEvaluatorTest, DecisionCacheHonoursTheChangeCounter) {
  Call call{.target = "file.read.raw", .payload = worker_call({{"path", "/a"}, {"mode", "x"}})};
  expect_pass(call);
  EXPECT_EQ(state->cached_decision_count(), 1u);
  // The same call, even with another unscoped value, is answered from the cache.
  auto cached = run(evaluator, {.target = "file.read.raw", .payload = worker_call({{"path", "/a"}, {"mode", "y"}})});
  EXPECT_EQ(cached.payload["invocation"]["grantRef"], "default:file.read.raw");
  EXPECT_EQ(state->cached_decision_count(), 1u);
  // Another scoped value, thread or zone is another fingerprint.
  expect_pass({.target = "file.read.raw", .payload = worker_call({{"path", "/b"}})});
  expect_pass({.target = "file.read.raw", .payload = worker_call({{"path", "/a"}, {"mode", "x"}}), .thread = "t2"});
  // One entry for the first call, one for path "/b" and one for thread "t2".
  EXPECT_EQ(state->cached_decision_count(), 3u);

  // After a push the cached decision is not reused.
  TrustGrant deny = grant("deny-raw", exact("file.read.raw"));
  deny.deny = true;
  // The push moves the change counter on, which makes older entries stale without deleting them:
  // the count is still 3 at the end.
  state->push_trust_grant(deny);
  expect_block(call, "explicit deny grant deny-raw");
  // Refusals are never cached.
  EXPECT_EQ(state->cached_decision_count(), 3u);
}

TEST_F(GrantEvaluatorTest, HostRoad) {
  // Host calls carry "params" at the top level, not inside "invocation". Reading an environment
  // variable is refused by default even though the worker is read-class.
  Call env{.kind = TargetKind::Host, .target = "sys.env.read", .operation = "invoke", .payload = {{"params", {{"name", "HOME"}}}}};
  expect_block(env, "secret-denied: 'sys.env.read' is deny-by-default; needs a per-variable grant");
  // The scope names one variable, so this grant would not cover another name.
  TrustGrant per_variable = grant("env-home", exact("sys.env.read"), Zone::Host, {{"name", ParamScope::exact("HOME")}});
  per_variable.cleared = 1;
  state->push_trust_grant(per_variable);
  auto admitted = run(evaluator, env);
  EXPECT_EQ(admitted.verdict.action, GuardAction::Pass);
  // On this road the grant is cited at the top level, next to "params".
  EXPECT_EQ(admitted.payload["grantRef"], "env-home");

  TrustGrant transfer = grant("t", exact("transfer.sandbox_to_host.copy"), Zone::Host);
  transfer.cleared = 1;
  state->push_trust_grant(transfer);
  // The grant matches, but a write worker in the host zone is raised to level 2 and this session
  // is not approved. The refusal therefore asks for approval and does not report a missing grant.
  expect_block({.kind = TargetKind::Host, .target = "transfer.sandbox_to_host.copy", .operation = "egress",
                .payload = {{"params", {{"to", "/x"}}}}},
               "needs-approval: host crossing transfer.sandbox_to_host.copy (keys=[to])");
  // A read worker has a default grant in the sandbox alone. At the host crossing file.list needs a
  // real grant, although it declares that zone.
  expect_block({.kind = TargetKind::Host, .target = "file.list", .operation = "ingress", .payload = nullptr},
               "no user trust grant covers this worker");
  expect_block({.kind = TargetKind::Host, .target = "ghost", .operation = "invoke"}, "host worker ghost not in registry");
  // "status" is no crossing, so the call passes without a registry lookup, unlike "invoke" on the
  // same unknown worker just above.
  expect_pass({.kind = TargetKind::Host, .target = "ghost", .operation = "status"});
}

TEST_F(GrantEvaluatorTest, FleetAndServedAdmission) {
  // The overlay stops operations that change something; "status" under the same overlay goes
  // through.
  expect_block({.kind = TargetKind::Fleet, .target = "f", .operation = "dispatch", .investigate = true},
               "overlay investigate blocks fleet dispatch (write-class)");
  expect_pass({.kind = TargetKind::Fleet, .target = "f", .operation = "status", .investigate = true});
  // The plan pattern is matched against "sandbox:" plus the operation, not the target. A grant for
  // dispatch therefore does not extend to cancel.
  expect_pass({.kind = TargetKind::Fleet, .target = "f", .operation = "dispatch", .plan_grant = "sandbox:*"});
  expect_block({.kind = TargetKind::Fleet, .target = "f", .operation = "cancel", .plan_grant = "sandbox:dispatch"},
               "plan grant sandbox:dispatch does not cover sandbox:cancel");

  // The lists are for MCP servers, cells and connectors, in that order. nullopt means that the
  // kind was not declared and is left unrestricted, which differs from a declared list that lacks
  // the name.
  auto admission = std::make_shared<const ServedAdmission>(
      ServedAdmission::from_lists(std::vector<std::string>{"github"}, std::vector<std::string>{"c1"}, std::nullopt));
  EXPECT_EQ(admission->log_form(), "mcp=1 cells=1 connectors=undeclared");
  GrantEvaluator served{state, admission};
  auto verdict = [&](TargetKind kind, std::string id) { return run(served, {.kind = kind, .target = id}).verdict; };
  // "auto" passes although the list holds just "github". Names are compared by exact case, so
  // "GitHub" is refused.
  EXPECT_EQ(verdict(TargetKind::Mcp, "auto").action, GuardAction::Pass);
  EXPECT_EQ(verdict(TargetKind::Mcp, "github").action, GuardAction::Pass);
  EXPECT_EQ(verdict(TargetKind::Mcp, "GitHub").detail, "the served config does not admit mcp:GitHub");
  EXPECT_EQ(verdict(TargetKind::Cell, "c2").detail, "the served config does not admit cell:c2");
  // Connectors are undeclared here, so an arbitrary name passes. Models have no list among the
  // three and pass as well.
  EXPECT_EQ(verdict(TargetKind::Connector, "anything").action, GuardAction::Pass);
  EXPECT_EQ(verdict(TargetKind::Model, "role:chat").action, GuardAction::Pass);
}

TEST(WorkerGateStateProcessWide, PushesAreDroppedUntilInstalled) {
  // This push has no state to go to and is lost, not queued: "early" is absent from the ids read
  // at the end.
  push_trust_grant(grant("early", exact("file.list")));
  // Holds as long as nothing else in the process has installed a state before this test. The
  // assertion stops the test, since the later counts would mean nothing otherwise.
  ASSERT_EQ(installed_worker_gate_state(), nullptr);
  auto state = std::make_shared<WorkerGateState>(fixture_registry());
  ASSERT_TRUE(install_worker_gate_state(state));
  // The first installation wins. A second one returns false and leaves the installed state in
  // place, as the pushes below show by reaching it.
  EXPECT_FALSE(install_worker_gate_state(std::make_shared<WorkerGateState>(nullptr)));
  push_trust_grant(grant("late", exact("file.list")));
  push_trust_grant(grant("later", exact("file.list")));
  // One step for each push that arrived. The dropped early push did not count.
  EXPECT_EQ(state->change_counter(), 2u);
  // The callback copies the ids out, so nothing refers to the grant list once the read is over.
  // They come back in push order, the order that breaks ties between equal grants.
  auto ids = state->read_trust_grants([](const std::vector<TrustGrant>& grants) {
    std::vector<std::string> out;
    for (const auto& g : grants) out.push_back(g.id);
    return out;
  });
  EXPECT_EQ(ids, (std::vector<std::string>{"late", "later"}));
  // A test's replacement hands back what it replaced, to be put back.
  auto replacement = std::make_shared<WorkerGateState>(nullptr);
  EXPECT_EQ(replace_worker_gate_state(replacement), state);
  // Puts the first state back and receives the replacement in return, so the process is left with
  // the state that was installed above.
  EXPECT_EQ(replace_worker_gate_state(state), replacement);
}

}  // namespace
}  // namespace corvane::invocation::grant
