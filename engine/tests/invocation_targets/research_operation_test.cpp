// The research operation over a scripted front, the real research store in a temporary
// directory and a scripted embedder: local-first answers, freshness, incognito, the document
// and the record it leaves, redaction of the session's secrets, and failures that never cost
// the fresh answer.

#include <gtest/gtest.h>

#include <filesystem>

#include "research/research_operation.h"
#include "research/research_store_access.h"
#include "invocation/trace.h"
#include "research/local_research_store.h"
#include "research/research_store.h"
#include "secrets/session_scope.h"
#include "support/scripted_research.h"
#include "support/sqlite_cli.h"

namespace corvane::invocation::testing {
namespace {

using corvane::testing::ScriptedEmbedder;
using corvane::testing::ScriptedResearchFront;
using corvane::testing::sqlite3_cli;
using corvane::testing::TempResearchDir;
using research::EngineOpts;
using research::ResearchPayload;
using research::ResearchReport;
using research::SearchHit;

// The order of the columns is the order of the expected row in the first test. The embedding
// itself is left out and just its dimension is read.
constexpr std::string_view kAllColumns =
    "select public_id, query, normalized_query, source_urls, source_domains, content_hash, doc_ref, recency_class, "
    "fetched_at, expires_at, provenance, citations, dim from research_records";

// Each oddity serves a check: two hits share a domain, so domains must be listed once; the second
// title is blank, so the document has to show the URL; the brief is padded, so trimming can be
// seen.
ResearchReport report_for(std::string_view query) {
  ResearchReport report;
  report.query = std::string(query);
  report.hits = {SearchHit{"https://a.example/1", "First", "seed", "t", 0.9f, "2026-01-01T00:00:00+00:00"},
                 SearchHit{"https://a.example/2", "  ", "seed", "t", 0.8f, "2026-01-02T00:00:00+00:00"},
                 SearchHit{"https://b.example/3", "Third", "seed", "t", 0.7f, "2026-01-03T00:00:00+00:00"}};
  // Four, not three, so that the indexed count in the result cannot be mistaken for the number of
  // hits.
  report.indexed = 4;
  report.crawled_seeds = 2;
  report.brief = "  The brief.  ";
  return report;
}

// Puts a scripted front and embedder around the real operation and store. Destruction runs from
// the last member up, so the clock seam goes before the time it reads and the provider before its
// embedder.
struct ResearchOperationTest : ::testing::Test {
  TempResearchDir dir;
  ScriptedEmbedder embedder;
  corvane::testing::ScopedEmbedProvider provider{embedder.provider()};
  std::shared_ptr<ScriptedResearchFront> front = std::make_shared<ScriptedResearchFront>();
  // The installed store is shared beyond this fixture, so SetUp keeps the former one and TearDown
  // puts it back.
  std::shared_ptr<const research::ResearchStoreAccess> previous_store;
  std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours(9);
  std::optional<ScopedSeams> clock;

  void SetUp() override {
    previous_store = research::install_research_store_access(std::make_shared<const research::LocalResearchStore>());
    // The lambda reads the member now at each call, so a test moves time on by changing it.
    clock.emplace(SeamOverrides{.wall_now = [this] { return now; }});
    // The default engine answers each query with the same three hits; tests that need another
    // answer replace the handler.
    front->on_research = [](std::string_view query, const EngineOpts&) -> Result<ResearchReport> {
      return report_for(query);
    };
  }
  void TearDown() override { research::install_research_store_access(previous_store); }

  InvocationOutcome run(std::string query, EngineOpts opts = {}) {
    return research::run_research_operation(front, ResearchPayload{std::move(query), opts});
  }
  std::size_t research_calls() const {
    std::size_t count = 0;
    // rfind with position 0 matches a prefix only, and the comparison adds 1 or 0. Other calls in
    // the front's log are passed over.
    for (const std::string& call : front->calls()) count += call.rfind("research ", 0) == 0;
    return count;
  }
  // Documents are named after the public id of the query, so a test can find one without asking
  // the store.
  std::filesystem::path doc(std::string_view query) const {
    return dir.path() / "docs" / (research::research_public_id(query) + ".md");
  }
};

TEST_F(ResearchOperationTest, FreshRunThenStoredAnswer) {
  // Capitals and the double space differ from the later "solar panels", yet both have to lead to
  // one record.
  InvocationOutcome fresh = run("Solar  Panels");
  ASSERT_EQ(fresh.variant, OutcomeVariant::Ok) << fresh.detail.dump();
  EXPECT_EQ(fresh.result["cached"], false);
  // Taken from the two crawled seeds of the report, not from its three hits.
  EXPECT_EQ(fresh.result["providerCalls"], 2);
  EXPECT_EQ(fresh.result["brief"], "  The brief.  ");  // untrimmed in the result
  EXPECT_EQ(fresh.result["indexed"], 4);
  EXPECT_EQ(fresh.result["hits"][0]["domain"], "a.example");
  // One entry for each distinct domain, in the order of the hits: a.example has two hits and
  // appears once.
  EXPECT_EQ(fresh.detail, (json::Value{{"provenance", {"search:a.example", "search:b.example"}}, {"providerCalls", 2}}));
  EXPECT_EQ(fresh.consumed, Consumed{});

  const std::string id = research::research_public_id("solar panels");
  EXPECT_EQ(sqlite3_cli(dir.db(), "select public_id from research_records"), id + "\n");
  // The row keeps the query as asked beside its normalized form, and the content hash is empty. A
  // slow record lives 14 days, so 1 March 09:00 expires on 15 March 09:00. The provenance column
  // holds the first domain alone, and the blank title is stored as it came.
  EXPECT_EQ(sqlite3_cli(dir.db(), std::string(kAllColumns)),
            id +
                "|Solar  Panels|solar panels|[\"https://a.example/1\",\"https://a.example/2\",\"https://b.example/3\"]|"
                "[\"a.example\",\"b.example\"]||ws://research/docs/" +
                id +
                ".md|slow|2026-03-01T09:00:00.000000000+00:00|2026-03-15T09:00:00+00:00|search:a.example|"
                "[{\"url\":\"https://a.example/1\",\"title\":\"First\",\"fetchedAt\":\"2026-01-01T00:00:00+00:00\"},"
                "{\"url\":\"https://a.example/2\",\"title\":\"  \",\"fetchedAt\":\"2026-01-02T00:00:00+00:00\"},"
                "{\"url\":\"https://b.example/3\",\"title\":\"Third\",\"fetchedAt\":\"2026-01-03T00:00:00+00:00\"}]|1024\n");
  const std::string document = corvane::testing::read_text(doc("solar panels"));
  // Unlike the result and the row, the document trims the brief and shows the URL where a title is
  // blank.
  EXPECT_EQ(document,
            "# Research: Solar  Panels\n\nThe brief.\n\n## Sources\n\n"
            "1. [First](https://a.example/1) \u2014 fetched 2026-01-01T00:00:00+00:00\n"
            "2. [https://a.example/2](https://a.example/2) \u2014 fetched 2026-01-02T00:00:00+00:00\n"
            "3. [Third](https://b.example/3) \u2014 fetched 2026-01-03T00:00:00+00:00\n");
  // One text is embedded: the query as asked, a newline and the untrimmed brief.
  ASSERT_EQ(embedder.texts, std::vector<std::string>{"Solar  Panels\n  The brief.  "});
  // The dimension asked for is also the one in the row's last column.
  EXPECT_EQ(embedder.dims.front(), 1024u);
  EXPECT_TRUE(embedder.daemon_only.front());

  InvocationOutcome stored = run("solar panels");
  ASSERT_EQ(stored.variant, OutcomeVariant::Ok);
  EXPECT_EQ(research_calls(), 1u);
  // The six keys are those checked here, so a stored answer carries neither the brief nor the hits
  // of a fresh one.
  EXPECT_EQ(stored.result.size(), 6u);
  EXPECT_EQ(stored.result["cached"], true);
  EXPECT_EQ(stored.result["providerCalls"], 0);
  EXPECT_EQ(stored.result["document"], document);
  EXPECT_EQ(stored.result["publicId"], id);
  EXPECT_EQ(stored.result["query"], "solar panels");
  EXPECT_EQ(stored.result["citations"][1],
            (json::Value{{"url", "https://a.example/2"}, {"title", "  "}, {"fetchedAt", "2026-01-02T00:00:00+00:00"}}));
  // Both domains come back although the provenance column holds just the first, so the list cannot
  // come from that column alone.
  EXPECT_EQ(stored.detail, (json::Value{{"provenance", {"search:a.example", "search:b.example"}}, {"providerCalls", 0}}));

  // The document gone: the stored answer still stands, with an empty document.
  std::filesystem::remove(doc("solar panels"));
  // The citations come from the record and not from the document, so all three are still there.
  InvocationOutcome without_doc = run("solar panels");
  EXPECT_EQ(without_doc.result["document"], "");
  EXPECT_EQ(without_doc.result["citations"].size(), 3u);
  EXPECT_EQ(research_calls(), 1u);
}

TEST_F(ResearchOperationTest, FreshnessDaysDecideWhatAnswers) {
  ASSERT_EQ(run("aged").variant, OutcomeVariant::Ok);
  // An age of 25 hours lies between one day and two, so a limit of 1 misses the record and a limit
  // of 2 accepts it.
  now += std::chrono::hours(25);
  struct Case {
    std::int64_t freshness_days;
    bool runs_again;
  };
  // Zero and negative values set no age limit. The case that runs again has to come last, because
  // it stores a new record and would make the age of the others zero.
  for (const Case c : {Case{0, false}, Case{-3, false}, Case{2, false}, Case{1, true}}) {
    const std::size_t before = research_calls();
    EngineOpts opts;
    opts.freshness_days = c.freshness_days;
    InvocationOutcome outcome = run("aged", opts);
    ASSERT_EQ(outcome.variant, OutcomeVariant::Ok);
    // Counts the engine's calls for this case alone, so the cached flag is checked against what
    // really happened.
    EXPECT_EQ(research_calls() - before, c.runs_again ? 1u : 0u) << c.freshness_days;
    EXPECT_EQ(outcome.result["cached"], !c.runs_again);
  }
  // Past the 14 days of the slow record the last run stored, even "no age limit" runs again.
  now += std::chrono::days(14) + std::chrono::seconds(1);
  const std::size_t before = research_calls();
  EngineOpts no_limit;
  // Lifts the age limit but not the record's own expiry, which has just passed.
  no_limit.freshness_days = 0;
  run("aged", no_limit);
  EXPECT_EQ(research_calls() - before, 1u);
}

TEST_F(ResearchOperationTest, OutcomeEdges) {
  struct Case {
    std::string name;
    std::function<Result<ResearchReport>(std::string_view)> report;
    std::optional<std::string> incognito;
    std::string expected_error;  // empty: Ok
    // Set in the rows that expect Ok; the error row leaves it empty, and the check below reads it
    // in the Ok branch alone.
    std::optional<std::uint64_t> provider_calls;
    // Stands for the document and the row together: a case leaves both or neither.
    bool stored;
  };
  // Crawled seeds stay at their default here, and one provider call is still expected, while the
  // next report's 5 seeds count as 5.
  const auto no_hits = [](std::string_view query) -> Result<ResearchReport> {
    ResearchReport report;
    report.query = std::string(query);
    return report;
  };
  const auto white_brief = [](std::string_view query) -> Result<ResearchReport> {
    ResearchReport report = report_for(query);
    report.brief = " \n\t ";
    report.crawled_seeds = 5;
    return report;
  };
  // The position of a row becomes its query: "edge 2" is the one without hits and "edge 3" the
  // white brief. The checks after the loop use these names, so moving or inserting rows changes
  // what they read.
  const std::vector<Case> cases = {
      {"incognito", [](std::string_view q) -> Result<ResearchReport> { return report_for(q); }, "1", "", 2, false},
      {"incognito true is not incognito", [](std::string_view q) -> Result<ResearchReport> { return report_for(q); },
       "true", "", 2, true},
      {"no hits", no_hits, std::nullopt, "", 1, true},
      {"white brief", white_brief, std::nullopt, "", 5, true},
      {"unbound engine",
       [](std::string_view) -> Result<ResearchReport> { return fail(EngineError::internal("research engine not bound")); },
       std::nullopt, "Internal error: research engine not bound", std::nullopt, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only "1" turns incognito on, as the first two rows show: "true" stores as usual.
    ScopedEnv env("CORVANE_INCOGNITO", c.incognito);
    front->on_research = [&c](std::string_view query, const EngineOpts&) { return c.report(query); };
    // A query of its own for each row keeps one from being answered out of another's record.
    const std::string query = fmt::format("edge {}", n++);
    InvocationOutcome outcome = run(query);
    if (!c.expected_error.empty()) {
      EXPECT_EQ(outcome.variant, OutcomeVariant::Error);
      EXPECT_EQ(outcome.detail, (json::Value{{"detail", c.expected_error}}));
    } else {
      ASSERT_EQ(outcome.variant, OutcomeVariant::Ok);
      EXPECT_EQ(outcome.result["providerCalls"], *c.provider_calls);
    }
    // Incognito gives the full answer and leaves nothing behind; a failed run leaves nothing
    // either.
    EXPECT_EQ(std::filesystem::exists(doc(query)), c.stored);
    const std::string rows = sqlite3_cli(
        dir.db(), fmt::format("select count(*) from research_records where public_id = '{}'", research::research_public_id(query)));
    EXPECT_EQ(rows, c.stored ? "1\n" : "0\n");
  }

  // The report without hits: heading, "## Sources" and no lines; empty lists and provenance
  // "search"; the detail carries only the provider calls.
  EXPECT_EQ(corvane::testing::read_text(doc("edge 2")), "# Research: edge 2\n\n## Sources\n\n");
  EXPECT_EQ(sqlite3_cli(dir.db(), fmt::format("select source_urls, source_domains, provenance, citations from "
                                              "research_records where public_id = '{}'",
                                              research::research_public_id("edge 2"))),
            "[]|[]|search|[]\n");
  // The handler left by the loop is the failing one of its last row, so a report without hits has
  // to be scripted again.
  front->on_research = [&](std::string_view query, const EngineOpts&) -> Result<ResearchReport> {
    ResearchReport report;
    report.query = std::string(query);
    return report;
  };
  EXPECT_EQ(run("another without hits").detail, (json::Value{{"providerCalls", 1}}));
  // The white-space brief adds no paragraph.
  EXPECT_EQ(corvane::testing::read_text(doc("edge 3")).rfind("# Research: edge 3\n\n## Sources\n\n", 0), 0u);

  // An unbound engine still answers from a fresh stored record.
  front->on_research = [](std::string_view, const EngineOpts&) -> Result<ResearchReport> {
    return fail(EngineError::internal("research engine not bound"));
  };
  // The store is asked before the engine. "edge 2" was stored in the loop and the clock has not
  // moved, so the failing engine is never reached.
  EXPECT_EQ(run("edge 2").result["cached"], true);
}

TEST_F(ResearchOperationTest, EmbeddingFailuresStoreAnEmptyVector) {
  // A provider that fails and one that answers without a vector have to end alike.
  for (auto mode : {ScriptedEmbedder::Mode::Fail, ScriptedEmbedder::Mode::NoVector}) {
    embedder.mode = mode;
    // The mode is part of the query, since a repeated query would be answered from the first
    // round's record and embed nothing.
    const std::string query = fmt::format("embed {}", static_cast<int>(mode));
    ASSERT_EQ(run(query).variant, OutcomeVariant::Ok);
    // The row is written all the same, with dimension 0 and an embedding of no bytes.
    EXPECT_EQ(sqlite3_cli(dir.db(), fmt::format("select dim, length(embedding) from research_records where public_id = '{}'",
                                                research::research_public_id(query))),
              "0|0\n");
  }
}

TEST_F(ResearchOperationTest, SessionSecretsNeverReachTheDisk) {
  const std::string secret = "sk-research-7f3a9c2e41";
  // Opened before the secret is registered, because the registration names no session itself.
  TraceScope scope(TraceContext{"trc_research", std::nullopt, "research-secret-thread"});
  secrets::register_scoped_secret("test:key", secret);
  // Together with the query, the secret now sits in each text that reaches the disk: brief, title
  // and URL. The title and the URL go into the citations as well as into the document.
  front->on_research = [&](std::string_view query, const EngineOpts&) -> Result<ResearchReport> {
    ResearchReport report = report_for(query);
    report.brief = fmt::format("The brief mentions {}.", secret);
    report.hits[0].title = fmt::format("Title {}", secret);
    report.hits[2].url = fmt::format("https://b.example/?key={}", secret);
    return report;
  };
  const std::string query = fmt::format("why {} leaks", secret);
  InvocationOutcome outcome = run(query);
  ASSERT_EQ(outcome.variant, OutcomeVariant::Ok);

  // The id is made from the query as asked, not from its redacted form; otherwise the same
  // question would not find its record again.
  const std::string id = research::research_public_id(query);
  EXPECT_EQ(sqlite3_cli(dir.db(), "select public_id from research_records"), id + "\n");
  const std::string document = corvane::testing::read_text(doc(query));
  const std::string row = sqlite3_cli(dir.db(), std::string(kAllColumns));
  // Looks for the marker as well as for the missing secret, so a text that was dropped or left
  // empty would not pass. The marker carries the name the secret was registered under.
  for (const std::string* text : {&document, &row}) {
    EXPECT_EQ(text->find(secret), std::string::npos) << *text;
    EXPECT_NE(text->find("[secret-redacted:test:key]"), std::string::npos) << *text;
  }
  // Looked up by the query as asked, the stored answer is found.
  EXPECT_EQ(run(query).result["cached"], true);
}

TEST_F(ResearchOperationTest, UnreadableSecretsWriteNothingButTheAnswerStands) {
  // If the secrets cannot be read, nothing can be redacted, so neither the document nor the row
  // may be written.
  secrets::set_resolved_secret_source(
      []() -> Result<std::vector<std::string>> { return fail(EngineError::internal("resolved secrets unavailable")); });
  // Declared outside the block so that the trace scope is closed before the checks.
  InvocationOutcome outcome;
  {
    TraceScope scope(TraceContext{"trc_research", std::nullopt, "research-unreadable-thread"});
    outcome = run("unreadable");
  }
  // Reset before the assertions, because a failing ASSERT returns at once and would leave the
  // failing source to later tests.
  secrets::set_resolved_secret_source(nullptr);
  ASSERT_EQ(outcome.variant, OutcomeVariant::Ok);
  EXPECT_EQ(outcome.result["cached"], false);
  EXPECT_FALSE(std::filesystem::exists(doc("unreadable")));
  EXPECT_EQ(sqlite3_cli(dir.db(), "select count(*) from research_records"), "0\n");
}

TEST_F(ResearchOperationTest, StoreFailuresStillAnswer) {
  corvane::testing::TempDir other;
  // A plain file stands where a parent directory is needed, so the research directory below it
  // cannot be created.
  corvane::testing::write_text(other / "file", "x");
  ScopedEnv env("CORVANE_RESEARCH_DIR", (other / "file" / "research").string());
  InvocationOutcome outcome = run("nowhere to store");
  ASSERT_EQ(outcome.variant, OutcomeVariant::Ok);
  EXPECT_EQ(outcome.result["cached"], false);

  // No store installed at all: every lookup misses and the answer still comes.
  auto installed = research::install_research_store_access(nullptr);
  // The environment still points to the unusable directory here, and now there is no store either.
  InvocationOutcome without_store = run("nowhere to store");
  // Put back before the checks, so that a failing one cannot skip it.
  research::install_research_store_access(installed);
  EXPECT_EQ(without_store.result["cached"], false);
  // Both runs reached the engine: the first left no record that the second could have found.
  EXPECT_EQ(research_calls(), 2u);
}

}  // namespace
}  // namespace corvane::invocation::testing
