// The search target over a scripted research front: payload decoding in both forms, the
// code-research switch, hits with their domains and provenance, fetch circuits by host, and
// the research front's invocation builder and failure texts.

#include <gtest/gtest.h>

#include "research/research_front.h"
#include "research/search_target.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "support/scripted_research.h"

namespace corvane::invocation::testing {
namespace {

using corvane::testing::ScriptedResearchFront;
using research::FetchedPage;
using research::SearchHit;

// The hit differs from call to call in its URL and title alone. The score 0.5 is exact in a float,
// so it survives conversion and equality checks unchanged.
SearchHit hit(std::string url, std::string title = "T") {
  return SearchHit{std::move(url), std::move(title), "seed", "chunk", 0.5f, "2024-05-01T10:00:00+00:00"};
}

Invocation search_call(std::string operation, json::Value payload) {
  return make_invocation(TargetKind::Search, "thread-1", "research", std::move(operation), std::move(payload));
}

// Missing detail comes back as an empty string, so a check for a text fails with a readable
// message. The contains test has to run before the const lookup, which cannot add the key.
std::string search_detail_text(const InvocationOutcome& outcome) {
  return outcome.detail.is_object() && outcome.detail.contains("detail") ? outcome.detail["detail"].get<std::string>()
                                                                        : "";
}

// The test and the target hold the same front, so a test can swap a handler after the target is
// built and the next invoke uses it. The front is declared first because target is initialised
// from it. gtest builds a new fixture per test, so the call log starts empty.
struct SearchTargetTest : ::testing::Test {
  std::shared_ptr<ScriptedResearchFront> front = std::make_shared<ScriptedResearchFront>();
  research::SearchTarget target{front};

  void SetUp() override {
    // Four hits cover the host rules: two spellings of one host, a URL with no host in it, and a
    // host with a port.
    front->on_ground = [](std::string_view, std::uint64_t) -> ScriptedResearchFront::Hits {
      return std::vector<SearchHit>{hit("https://A.example/one"), hit("https://a.example/two"), hit("no url at all"),
                                    hit("https://b.example:8443/x")};
    };
    // An empty list is a successful search that found nothing, which is different from a failure.
    front->on_code_search = [](std::string_view, std::uint64_t) -> ScriptedResearchFront::Hits {
      return std::vector<SearchHit>{};
    };
    // The final URL is on another host than the ones the tests ask for, so a mix-up of requested
    // and final host shows. The body repeats the URL the front was handed.
    front->on_fetch = [](std::string_view url) -> Result<FetchedPage> {
      return FetchedPage{"https://final.example/landing", "text/html", fmt::format("body of {}", url), 200};
    };
  }
};

// All rows run against one target and one front, so the call log grows across rows and each row
// checks only what it added.
TEST_F(SearchTargetTest, EdgeTable) {
  struct Case {
    std::string name;
    std::string operation;
    json::Value payload;
    // An empty string is a value of its own here: the row "code.search on" sets the variable to ""
    // and still expects the search to run.
    std::optional<std::string> code_research;  // CORVANE_CODE_RESEARCH; none: unset
    // Compared as a prefix. Rows that give only "search payload: " require a decoding failure but
    // leave its wording open.
    std::string expected_error;                // empty: Ok
    // Written as the operation, the query and the k that was used, so "ground x 6" shows the
    // default k filled in when the payload has none.
    std::string expected_call;                 // the front call made, empty: none
  };
  // Only the exact value "0" switches code research off; "00" and " 0" leave it on. The switch is
  // read before the payload is decoded: a null payload to code.search gives "code research not
  // bound" when off and a decoding error when on. An object may carry extra keys, while an array
  // of three elements is refused.
  const std::vector<Case> cases = {
      {"k defaults to 6", "ground", {{"query", "x"}}, std::nullopt, "", "ground x 6"},
      {"array form", "ground", json::Value::array({"x", 2}), std::nullopt, "", "ground x 2"},
      {"negative k", "ground", {{"query", "x"}, {"k", -1}}, std::nullopt, "search payload: ", ""},
      {"fractional k", "ground", {{"query", "x"}, {"k", 1.5}}, std::nullopt, "search payload: ", ""},
      {"an extra key", "ground", {{"query", "x"}, {"k", 2}, {"extra", true}}, std::nullopt, "", "ground x 2"},
      {"too long an array", "ground", json::Value::array({"x", 2, 3}), std::nullopt,
       "search payload: invalid length 3, expected fewer elements in array", ""},
      {"empty array", "ground", json::Value::array(), std::nullopt,
       "search payload: invalid length 0, expected struct GroundPayload with 2 elements", ""},
      {"no query", "ground", json::Value::object(), std::nullopt, "search payload: missing field `query`", ""},
      {"capital Fetch", "Fetch", {{"url", "https://x.example/"}}, std::nullopt, "unknown search operation 'Fetch'", ""},
      {"fetch without url", "fetch", json::Value::object(), std::nullopt, "search payload: missing field `url`", ""},
      {"fetch url a number", "fetch", {{"url", 5}}, std::nullopt, "search payload: ", ""},
      {"code.map unset", "code.map", nullptr, std::nullopt, "sandbox clone available at Wave 3 (Tallowmere)", ""},
      {"code.read off", "code.read", nullptr, "0", "code research not bound", ""},
      {"code.clone with a leading blank", "code.clone", nullptr, " 0", "sandbox clone available at Wave 3 (Tallowmere)",
       ""},
      {"code.map 00", "code.map", nullptr, "00", "sandbox clone available at Wave 3 (Tallowmere)", ""},
      {"code.search off, before decoding", "code.search", nullptr, "0", "code research not bound", ""},
      {"code.search on", "code.search", {{"query", "y"}}, "", "", "code_search y 6"},
      {"code.search on, bad payload", "code.search", nullptr, std::nullopt, "search payload: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The object lives for one pass of the loop and has to exist before invoke, since the switch
    // is part of what the row tests.
    ScopedEnv env("CORVANE_CODE_RESEARCH", c.code_research);
    const std::size_t calls_before = front->calls().size();
    InvocationOutcome outcome = target.invoke(search_call(c.operation, c.payload), {});
    if (c.expected_error.empty()) {
      EXPECT_EQ(outcome.variant, OutcomeVariant::Ok) << outcome.detail.dump();
    } else {
      EXPECT_EQ(outcome.variant, OutcomeVariant::Error);
      // rfind with position 0 yields 0 only if the text starts with the expected prefix. A missing
      // detail reads as "" and fails the check, because no expected error here is empty.
      EXPECT_EQ(search_detail_text(outcome).rfind(c.expected_error, 0), 0u) << search_detail_text(outcome);
      EXPECT_TRUE(outcome.result.is_null());
    }
    const auto calls = front->calls();
    if (c.expected_call.empty()) {
      // A refused request must stop before the front: a k of -1, for instance, may not lead to a
      // search with some other k.
      EXPECT_EQ(calls.size(), calls_before);
    } else {
      // This has to be an ASSERT, because back() on an empty log is undefined. When it fails, the
      // remaining rows do not run.
      ASSERT_EQ(calls.size(), calls_before + 1);
      EXPECT_EQ(calls.back(), c.expected_call);
    }
    // Holds for successes and errors alike: a search reports no consumption of its own.
    EXPECT_EQ(outcome.consumed, Consumed{});
  }
}

// Relies on the four hits set up by the fixture, in their order.
TEST_F(SearchTargetTest, HitsCarryTheirDomainAndOneProvenancePerHost) {
  InvocationOutcome outcome = target.invoke(search_call("ground", {{"query", "x"}}), {});
  ASSERT_EQ(outcome.variant, OutcomeVariant::Ok);
  const json::Value& hits = outcome.result["hits"];
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0]["domain"], "a.example");
  EXPECT_EQ(hits[1]["domain"], "a.example");
  // A hit without a readable host is still returned, but the domain key is left out rather than
  // set to null or "".
  EXPECT_FALSE(hits[2].contains("domain"));
  // The port is not part of the domain, so "b.example:8443" becomes "b.example".
  EXPECT_EQ(hits[3]["domain"], "b.example");
  EXPECT_EQ(hits[0]["fetchedAt"], "2024-05-01T10:00:00+00:00");
  // Four hits give two entries: a.example counts once for its two hits, and the hit without a host
  // adds nothing.
  EXPECT_EQ(outcome.detail, (json::Value{{"provenance", {"search:a.example", "search:b.example"}}}));

  // No hits: {"hits": []} and no provenance.
  InvocationOutcome empty = target.invoke(search_call("code.search", {{"query", "x"}}), {});
  ASSERT_EQ(empty.variant, OutcomeVariant::Ok);
  EXPECT_EQ(empty.result, (json::Value{{"hits", json::Value::array()}}));
  // With nothing found the detail stays null, so a reader of provenance must allow for its
  // absence.
  EXPECT_TRUE(empty.detail.is_null());
}

TEST_F(SearchTargetTest, FetchNamesTheFinalHostAndTheCircuitTheRequestedOne) {
  Invocation call = search_call("fetch", {{"url", "https://Start.example/page?q=1"}});
  // The key is worked out from the payload alone, before anything is fetched. It therefore names
  // the requested host, lower-cased, and cannot depend on where the request ends up.
  EXPECT_EQ(target.circuit_key(call), "start.example");
  InvocationOutcome outcome = target.invoke(call, {});
  ASSERT_EQ(outcome.variant, OutcomeVariant::Ok);
  // The body shows that the front received the URL as the caller wrote it, capital S included;
  // lower-casing applies to the derived host only.
  EXPECT_EQ(outcome.result, (json::Value{{"finalUrl", "https://final.example/landing"},
                                         {"status", 200},
                                         {"contentType", "text/html"},
                                         {"body", "body of https://Start.example/page?q=1"}}));
  // Provenance names the host that delivered the content, here final.example, while the circuit
  // above was keyed by start.example.
  EXPECT_EQ(outcome.detail, (json::Value{{"provenance", {"search:final.example"}}}));

  struct KeyCase {
    std::string operation;
    json::Value payload;
  };
  // A key needs the fetch operation and an object payload whose url is a string with a host. The
  // mailto row has a scheme but no host, the array row has no url key, and the ground row shows
  // that a url under another operation is ignored.
  for (const KeyCase& c : std::vector<KeyCase>{{"fetch", {{"url", 5}}},
                                               {"fetch", {{"url", "not a url"}}},
                                               {"fetch", {{"url", "mailto:a@b.example"}}},
                                               {"fetch", json::Value::array({"https://x.example/"})},
                                               {"ground", {{"url", "https://x.example/"}}}}) {
    EXPECT_EQ(target.circuit_key(search_call(c.operation, c.payload)), std::nullopt) << c.payload.dump();
  }
}

TEST_F(SearchTargetTest, FrontFailuresAreTheirDisplayTextAndReadinessStaysReady) {
  // Replaces the handler from SetUp; the target sees it because both share the front.
  front->on_ground = [](std::string_view, std::uint64_t) -> ScriptedResearchFront::Hits {
    return fail(EngineError::internal("research engine not bound"));
  };
  InvocationOutcome outcome = target.invoke(search_call("ground", {{"query", "x"}}), {});
  EXPECT_EQ(outcome.variant, OutcomeVariant::Error);
  // The detail is the error's display form, which puts "Internal error: " before the bare message.
  EXPECT_EQ(search_detail_text(outcome), "Internal error: research engine not bound");
  // Checked after the failed call on purpose: a failing front does not make the target report
  // itself as degraded.
  EXPECT_EQ(target.readiness(), targets::TargetReadiness::ready());
  EXPECT_EQ(target.kind(), TargetKind::Search);
}

TEST(ResearchFront, NewResearchInvocation) {
  // These two values must not reach the invocation. Its thread is the one passed as an argument
  // and its agent is "cli"; the run mode is what carries over from the context.
  Principal context{"caller-thread", "root"};
  context.run_mode = RunMode::Headless;
  const json::Value payload = {{"query", "q"}, {"k", 3}};
  Invocation invocation = research::new_research_invocation(context, "cli-agent", "ground", payload);
  EXPECT_EQ(invocation.kind, TargetKind::Search);
  EXPECT_EQ(invocation.target, (TargetRef{"research", "ground"}));
  EXPECT_EQ(invocation.payload, payload);
  EXPECT_EQ(invocation.principal.thread_id, "cli-agent");
  EXPECT_EQ(invocation.principal.agent_ref, "cli");
  EXPECT_EQ(invocation.principal.run_mode, RunMode::Headless);
  EXPECT_FALSE(invocation.principal.plan_id);
  EXPECT_FALSE(invocation.principal.node_id);
  EXPECT_FALSE(invocation.principal.investigate);
  // An empty answer means the envelope check found nothing to object to, so the built invocation
  // can be sent as it is.
  EXPECT_FALSE(check_envelope(invocation));
}

TEST(ResearchFront, SearchFailureText) {
  struct Case {
    std::string name;
    std::optional<Denial> denial;
    json::Value detail;
    EngineError::Kind kind;
    std::string text;
  };
  // A denial becomes an Internal error reading "rule: reason — guidance", and the dash stays even
  // when the guidance is empty. Other failures become Ai errors: a string detail is used as it is,
  // even "", while a number, null or a missing key falls back to the fixed text.
  const std::vector<Case> cases = {
      {"denied", Denial{"plugin:p", "blocked", "ask"}, nullptr, EngineError::Kind::Internal,
       "plugin:p: blocked \u2014 ask"},
      {"denied, empty guidance", Denial{"floor:x", "no", ""}, nullptr, EngineError::Kind::Internal, "floor:x: no \u2014 "},
      {"string detail", std::nullopt, {{"detail", "boom"}}, EngineError::Kind::Ai, "boom"},
      {"empty string detail", std::nullopt, {{"detail", ""}}, EngineError::Kind::Ai, ""},
      {"number detail", std::nullopt, {{"detail", 5}}, EngineError::Kind::Ai, "search invocation failed"},
      {"null detail", std::nullopt, nullptr, EngineError::Kind::Ai, "search invocation failed"},
      {"no detail key", std::nullopt, {{"circuit", "open"}}, EngineError::Kind::Ai, "search invocation failed"},
  };
  for (const Case& c : cases) {
    InvocationOutcome outcome;
    // The variant follows from the denial, so a row cannot combine a denial with a plain Error.
    outcome.variant = c.denial ? OutcomeVariant::Denied : OutcomeVariant::Error;
    outcome.denial = c.denial;
    outcome.detail = c.detail;
    EngineError error = research::search_failure_text(outcome);
    EXPECT_EQ(error.kind(), c.kind) << c.name;
    EXPECT_EQ(error.message(), c.text) << c.name;
  }
}

TEST(SearchRecords, HitAndCitationReaders) {
  // The array form is positional, so the order of the six values is part of the format.
  auto full = research::read_search_hit(json::Value::array({"u", "t", "s", "x", 0.5, "f"}));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (SearchHit{"u", "t", "s", "x", 0.5f, "f"}));
  // Leaving out the fetch time is accepted and reads as "". An integer score and an empty title
  // are accepted too.
  auto no_fetched = research::read_search_hit({{"url", "u"}, {"title", ""}, {"source", "s"}, {"text", "x"}, {"score", 1}});
  ASSERT_TRUE(no_fetched);
  EXPECT_EQ(no_fetched->fetched_at, "");
  struct Bad {
    json::Value value;
    std::string error;
  };
  // A missing score is an error, unlike a missing fetch time. The array form needs its full
  // length, and a score given as text is not converted.
  for (const Bad& bad : std::vector<Bad>{
           {{{"url", "u"}, {"title", ""}, {"source", "s"}, {"text", "x"}}, "missing field `score`"},
           {json::Value::array({"u", "t", "s"}), "invalid length 3, expected struct SearchHit with 6 elements"},
           {{{"url", "u"}, {"title", ""}, {"source", "s"}, {"text", "x"}, {"score", "high"}}, "invalid type: string"}}) {
    auto read = research::read_search_hit(bad.value);
    ASSERT_FALSE(read) << bad.value.dump();
    EXPECT_EQ(read.error().message().rfind(bad.error, 0), 0u) << read.error().message();
  }
  // The comparison is on the dumped text, so the order of the keys matters as well as their
  // values.
  EXPECT_EQ(research::search_hit_to_json(SearchHit{"u", "t", "s", "x", 0.5f, "f"}).dump(),
            R"({"url":"u","title":"t","source":"s","text":"x","score":0.5,"fetchedAt":"f"})");

  // Only the url is required in a citation; title and fetch time default to "".
  auto citation = research::read_citation({{"url", "u"}});
  ASSERT_TRUE(citation);
  EXPECT_EQ(*citation, (research::Citation{"u", "", ""}));
  // One element is enough here, in contrast to the search hit, whose short array is refused. Only
  // the empty array below fails, as it has no url.
  auto short_citation = research::read_citation(json::Value::array({"u"}));
  ASSERT_TRUE(short_citation);
  auto none = research::read_citation(json::Value::array());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "invalid length 0, expected struct Citation with 3 elements");
  // One bad element fails the whole list. The index in the message counts from 0, so "citation 1"
  // is the second element.
  auto list = research::read_citations(json::Value::array({{{"url", "a"}}, {{"title", "t"}}}));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "citation 1: missing field `url`");
  EXPECT_EQ(json::to_compact(research::citations_to_json_value({{"u", "t", "f"}})),
            R"([{"url":"u","title":"t","fetchedAt":"f"}])");
}

}  // namespace
}  // namespace corvane::invocation::testing
