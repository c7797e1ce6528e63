// Research runs over a loopback site with a deterministic embedder and a clock that only moves
// when paused: when the local index suffices, the seed choice and its score, the crawl limits
// and what a crawl keeps, the web.db rows a crawl leaves (read with the sqlite3 program), a
// second run that only touches unchanged pages, and an embedding failure that writes nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <queue>
#include <sstream>

#include <fmt/format.h>

#include "core/digest.h"
#include "research/research_engine.h"
#include "research/research_run.h"
#include "research/web_index.h"
#include "support/deterministic_embedder.h"
#include "support/research_site.h"
#include "support/scripted_research.h"
#include "support/sqlite_cli.h"

namespace corvane::research {
namespace {

using research::EngineOpts;
using research::ResearchReport;
using testing::DeterministicEmbedder;
using testing::ResearchSite;

// Lets the runs reach the site on 127.0.0.1. The last test leaves it out to show what happens
// without it.
constexpr FetcherOptions kRunLoopback{.allow_private = true};
// Shares "widgets" with the keywords of site_seed and "loopback" with its title, so that seed is
// chosen whenever seeds are considered.
constexpr std::string_view kQuery = "loopback widgets guide";

// A seed with one start page on the test site. Depth and page budget keep the defaults of Seed
// unless a test sets them. The id matters beyond the choice of seeds: it is stored as the source
// of each page the seed brings in.
Seed site_seed(const ResearchSite& site, std::string id = "loopback-docs") {
  Seed seed;
  seed.id = std::move(id);
  seed.title = "Loopback documentation";
  seed.start_urls = {site.url("/p0.html")};
  seed.allow_hosts = {"127.0.0.1"};
  seed.keywords = {"widgets"};
  return seed;
}

// The defaults ask for six hits and a best score of at least 0.5 before the local index counts as
// enough. Tests raise min_score to force a crawl.
EngineOpts options(std::uint64_t top_k = 6, float min_score = 0.5f) {
  EngineOpts opts;
  opts.top_k = top_k;
  opts.min_score = min_score;
  opts.max_pages = 50;
  return opts;
}

// A unit vector whose cosine with the embedding of `query` is `score`.
std::vector<float> scored_against(std::string_view query, float score) {
  const auto q = DeterministicEmbedder::vector_of(std::string(query), DeterministicEmbedder::kDim);
  // Starts from the axis where q is smallest, so that enough is left after removing the part along
  // q. In 8 dimensions the smallest square of a unit vector is at most 1/8, so at least 7/8 of the
  // squared length remains and the division below stays far from zero.
  std::size_t axis = 0;
  for (std::size_t i = 1; i < q.size(); ++i) {
    if (std::fabs(q[i]) < std::fabs(q[axis])) axis = i;
  }
  std::vector<float> u(q.size(), 0.0f);
  u[axis] = 1.0f;
  float along = q[axis];
  float norm = 0.0f;
  for (std::size_t i = 0; i < u.size(); ++i) {
    // With q of unit length, u minus (u·q)q is orthogonal to q. `along` is read before the loop
    // because u changes inside it.
    u[i] -= along * q[i];
    norm += u[i] * u[i];
  }
  // score has to lie in [-1, 1], or the root is of a negative number. For 0.6 the sine is 0.8: 0.6
  // q + 0.8 u has length 1 and its product with q is 0.6.
  const float sine = std::sqrt(1.0f - score * score);
  std::vector<float> out(q.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = score * q[i] + sine * u[i] / std::sqrt(norm);
  return out;
}

// Stores a document with a single chunk and a chosen embedding, without a crawl or a call to the
// embedder. An ASSERT that fails here leaves only this helper; the calling test goes on.
void index_page(const std::string& url, std::vector<float> embedding) {
  auto index = open_web_index();
  ASSERT_TRUE(index) << index.error().display();
  const WebChunk chunk{"stored text of " + url, std::move(embedding)};
  ASSERT_TRUE(upsert_web_doc(*index, url, "T", "stored", "hash", "2026-01-01T00:00:00+00:00", {&chunk, 1}));
}

// The page requests in the order they arrived. robots.txt is left out because it is asked for on
// the side and is no part of what a crawl chooses.
std::vector<std::string> page_requests(const ResearchSite& site) {
  std::vector<std::string> pages;
  for (const std::string& line : site.requests()) {
    if (line != "GET /robots.txt") pages.push_back(line);
  }
  return pages;
}

std::vector<std::string> hit_urls(const std::vector<research::SearchHit>& hits) {
  std::vector<std::string> urls;
  for (const auto& hit : hits) urls.push_back(hit.url);
  return urls;
}

// Built anew for each test, so each starts with its own empty web.db, request log and clock.
struct ResearchRun : ::testing::Test {
  testing::TempWebDir web;
  DeterministicEmbedder embedder;
  testing::InstantClock clock;
  ResearchSite site;

  // No synthesis binding, so the runs of this fixture have no model to write a brief with.
  ResearchState state_with(std::vector<Seed> seeds) { return ResearchState{std::move(seeds), std::nullopt}; }
  // Reads through the sqlite3 program and not through the index code under test. Each row ends in
  // a newline, hence the "\n" in the expected values.
  std::string rows(const std::string& sql) { return testing::sqlite3_cli(web.db(), sql); }
};

TEST(SeedChoice, ScoresAndOrder) {
  auto seed = [](std::string id, std::vector<std::string> keywords) {
    Seed out;
    out.id = std::move(id);
    out.keywords = std::move(keywords);
    return out;
  };
  struct Case {
    std::vector<std::string> keywords;
    std::string query;
    std::int32_t score;  // 0: not matched
  };
  // A query term equal to a seed word scores 2, and one merely contained in a longer word scores
  // 1: "postgres" lies inside "postgresql". Scores add up, so "rust async await" gives 2 + 2 = 4
  // and "await" adds nothing.
  const Case cases[] = {
      {{"c++"}, "c++ templates", 2},
      {{"postgresql"}, "postgres indexes", 1},   // the keyword contains the term
      {{"pg"}, "pg", 2},
      {{"js"}, "json parsing", 0},              // too short to contain anything
      {{"Tokio"}, "tokio runtime", 2},          // keywords are lower-cased
      {{"tokio runtime"}, "tokio", 1},          // a keyword is not split
      {{"async", "rust"}, "rust async await", 4},
  };
  for (const Case& c : cases) {
    const std::vector<Seed> seeds{seed("x", c.keywords)};
    auto next = next_matching_seed(seeds, research_query_terms(c.query));
    EXPECT_EQ(next ? next->second : 0, c.score) << c.query;
  }
  // The seed's id and title give words too.
  Seed titled = seed("tokio-docs", {});
  titled.title = "Tokio runtime guide";
  EXPECT_EQ(next_matching_seed(std::vector<Seed>{titled}, research_query_terms("runtime"))->second, 2);

  const std::vector<Seed> catalogue{seed("a", {"rust"}), seed("b", {"python"}), seed("c", {"rust", "async"}),
                                    seed("d", {"rust"})};
  auto ids = [](const std::vector<const Seed*>& chosen) {
    std::vector<std::string> out;
    for (const Seed* s : chosen) out.push_back(s->id);
    return out;
  };
  // "c" matches both words and scores 4; "a" and "d" tie at 2 and keep their catalogue order. "b"
  // scores 0 and is left out although nine seeds were allowed.
  EXPECT_EQ(ids(choose_research_seeds(catalogue, "rust async", 9)), (std::vector<std::string>{"c", "a", "d"}));
  EXPECT_EQ(ids(choose_research_seeds(catalogue, "rust async", 2)), (std::vector<std::string>{"c", "a"}));
  EXPECT_TRUE(choose_research_seeds(catalogue, "rust async", 0).empty());
  EXPECT_TRUE(choose_research_seeds(catalogue, "the and of", 9).empty()) << "stop words only";
}

TEST(Frontier, Order) {
  // The queue pops the greatest entry: more keyword hits first, then the higher last field, which
  // is the negated depth, then the greater URL. The start page carries the largest 32-bit value as
  // its hits and so comes before all others. "hit2" at depth 2 beats the pages at depth 1 by 2
  // hits to 1, and "/b" precedes "/a/x" and "/a".
  std::vector<FrontierEntry> entries = {
      {"https://a.test/b", 1, 1, -1}, {"https://a.test/a", 1, 1, -1}, {"https://a.test/start", 0, 2147483647, 0},
      {"https://a.test/deep", 2, 1, -2}, {"https://a.test/hit2", 2, 2, -2}, {"https://a.test/a/x", 1, 1, -1},
  };
  std::priority_queue<FrontierEntry> queue(entries.begin(), entries.end());
  std::vector<std::string> order;
  while (!queue.empty()) {
    order.push_back(queue.top().url);
    queue.pop();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"https://a.test/start", "https://a.test/hit2", "https://a.test/b",
                                             "https://a.test/a/x", "https://a.test/a", "https://a.test/deep"}));
}

TEST_F(ResearchRun, WhenTheLocalIndexSuffices) {
  const ResearchState state = state_with({site_seed(site)});
  struct Case {
    std::string name;
    std::vector<float> scores;  // of the stored pages
    std::uint64_t top_k;
    bool crawls;
  };
  // Two conditions must hold to skip the crawl: at least min(top_k, 3) hits, and a best hit that
  // reaches 0.5. The first case passes with a third hit of only 0.3, so the score is asked of the
  // best one alone. The last has four hits but a best of 0.4, so it crawls.
  const Case cases[] = {
      {"three good hits", {0.62f, 0.55f, 0.3f}, 6, false},
      {"two good hits, fewer than min(6, 3)", {0.62f, 0.55f}, 6, true},
      {"two hits are enough for topK 2", {0.62f, 0.55f}, 2, false},
      {"a weak best hit", {0.4f, 0.3f, 0.3f, 0.2f}, 6, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    // A new directory for each case; otherwise the pages stored for earlier cases would count as
    // hits in later ones.
    testing::TempWebDir fresh;
    for (std::size_t i = 0; i < c.scores.size(); ++i) {
      index_page(fmt::format("https://stored{}.test/{}", round, i), scored_against(kQuery, c.scores[i]));
    }
    ++round;
    site.clear_requests();
    auto report = run_research(state, kQuery, options(c.top_k), kRunLoopback);
    ASSERT_TRUE(report) << c.name << ": " << report.error().display();
    EXPECT_EQ(report->crawled_seeds, c.crawls ? 1u : 0u) << c.name;
    EXPECT_EQ(!site.requests().empty(), c.crawls) << c.name;
    if (!c.crawls) {
      EXPECT_EQ(report->indexed, 0u) << c.name;
      ASSERT_FALSE(report->hits.empty());
      // The score went through float arithmetic both in building the vector and in the search, so
      // it is compared with a tolerance.
      EXPECT_NEAR(report->hits[0].score, c.scores[0], 1e-4) << c.name;
    }
  }
}

TEST_F(ResearchRun, AnswersWithoutCrawling) {
  const ResearchState state = state_with({site_seed(site)});
  // One hit at 0.3 is too weak and too few to suffice, so it cannot be the reason why the cases
  // below do not crawl. It also shows that the weak hit is still returned.
  index_page("https://stored.test/a", scored_against(kQuery, 0.3f));
  struct Case {
    std::string name;
    std::string query;
    EngineOpts opts;
    std::size_t hits;
  };
  EngineOpts no_seeds = options();
  no_seeds.max_seeds = 0;
  const Case cases[] = {
      {"white space only", " \t\n", options(), 0},
      {"stop words only", "the and of", options(), 1},
      {"maxSeeds 0", std::string(kQuery), no_seeds, 1},
      {"no seed matches", "haskell monads", options(), 1},
  };
  for (const Case& c : cases) {
    const int calls = embedder.calls.load();
    auto report = run_research(state, c.query, c.opts, kRunLoopback);
    ASSERT_TRUE(report) << c.name << ": " << report.error().display();
    EXPECT_EQ(report->query, c.query);
    EXPECT_EQ(report->hits.size(), c.hits) << c.name;
    EXPECT_EQ(report->crawled_seeds, 0u) << c.name;
    EXPECT_EQ(report->indexed, 0u) << c.name;
    EXPECT_FALSE(report->brief) << c.name;
    if (c.hits == 0) {
      // The blank query finds nothing although a page is stored: it returns before the query is
      // embedded. The other cases do search and get their one hit.
      EXPECT_EQ(embedder.calls.load(), calls) << "a blank query touches nothing";
    }
  }
  EXPECT_TRUE(site.requests().empty());
}

TEST_F(ResearchRun, CrawlLimits) {
  struct Case {
    std::string name;
    std::uint64_t max_pages;       // the caller's
    std::uint64_t seed_max_pages;  // the seed's
    std::uint64_t max_depth;
    std::size_t kept;               // 0: fewer than all, but at least one
    std::vector<std::string> fetched;  // when not empty, exactly these page requests
  };
  // The page budget is the smaller of the caller's and the seed's, with the caller's 0 raised to
  // 1: 50 and 2 give 2, 0 and 24 give 1. A seed's own 0 is not raised, so nothing is fetched, yet
  // the seed still counts as crawled.
  const Case cases[] = {
      {"maxPages 0 keeps one page", 0, 24, 2, 1, {"GET /p0.html"}},
      {"a seed without pages fetches nothing", 50, 0, 2, 0, {}},
      {"depth 0 fetches only the start pages", 50, 24, 0, 1, {"GET /p0.html"}},
      {"the seed's smaller budget wins", 50, 2, 2, 2, {}},
  };
  for (const Case& c : cases) {
    testing::TempWebDir fresh;
    Seed seed = site_seed(site);
    seed.max_pages = c.seed_max_pages;
    seed.max_depth = c.max_depth;
    EngineOpts opts = options();
    opts.max_pages = c.max_pages;
    site.clear_requests();
    auto report = run_research(state_with({seed}), kQuery, opts, kRunLoopback);
    ASSERT_TRUE(report) << c.name << ": " << report.error().display();
    EXPECT_EQ(report->crawled_seeds, 1u) << c.name;
    EXPECT_EQ(report->indexed, c.kept) << c.name;
    // With nothing kept, an empty list means that no page may be requested. In the last case it
    // means the requests are not compared, only the number of pages kept.
    if (!c.fetched.empty() || c.kept == 0) {
      EXPECT_EQ(page_requests(site), c.fetched) << c.name;
    }
  }
}

TEST_F(ResearchRun, ShortAndNonHtmlStartPages) {
  // A 150-byte text is not kept, but its links are followed; a "Text/HTML" page is skipped.
  std::string words;
  while (words.size() < 150) words += "alpha beta gamma ";
  // The unit has 17 characters, so the loop stops at 153; cutting to 150 gives the length exactly.
  words.resize(150);
  ASSERT_EQ(words.size(), 150u);
  const std::string next = site.pages()[1].path;
  site.put_page("/short.html",
                "<html><body><main><p>" + words + "</p><a href=\"" + next + "\">next</a></main></body></html>");
  Seed seed = site_seed(site);
  seed.start_urls = {site.url("/short.html"), site.url("/type/upper")};
  // One step is enough to reach the linked page and keeps the crawl from going on to the pages
  // that one links to.
  seed.max_depth = 1;
  auto report = run_research(state_with({seed}), kQuery, options(), kRunLoopback);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->indexed, 1u);
  EXPECT_EQ(rows("SELECT url FROM web_docs;"), site.url(next) + "\n");
}

TEST_F(ResearchRun, ACrawlOfTheGeneratedSite) {
  const Seed seed = site_seed(site);
  const ResearchState state = state_with({seed});
  auto report = run_research(state, kQuery, options(), kRunLoopback);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->crawled_seeds, 1u);
  ASSERT_GT(report->indexed, 1u);
  EXPECT_FALSE(report->hits.empty());
  EXPECT_LE(report->hits.size(), 6u);

  // Stored rows come in no promised order, so each is looked up by path in what the site
  // generated.
  std::map<std::string, const testing::GeneratedPage*> by_path;
  for (const auto& page : site.pages()) by_path[page.path] = &page;
  const std::string listing = rows("SELECT url || '|' || title || '|' || source || '|' || content_hash FROM web_docs;");
  std::size_t count = 0;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line); ++count) {
    const auto url = line.substr(0, line.find('|'));
    std::string path = url.substr(site.base_url().size());
    // A page may have been reached and stored with a query in its URL, which the generated paths
    // do not have. Without a "?" find gives npos and substr keeps the whole path.
    path = path.substr(0, path.find('?'));
    ASSERT_TRUE(by_path.contains(path)) << line;
    const auto& page = *by_path[path];
    // The title and the extracted text must match the generator's exactly, since the stored hash
    // is the SHA-256 of the text; one stray space in the extraction would change it.
    EXPECT_EQ(line, fmt::format("{}|{}|{}|{}", url, page.title, seed.id, sha256_hex(page.text)));
  }
  // Each page written in this run is one row: the index began empty and a single seed keeps no
  // page twice.
  EXPECT_EQ(count, report->indexed);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM web_chunks WHERE dim = 8;"),
            rows("SELECT COUNT(*) FROM web_chunks;"));
  EXPECT_EQ(rows("SELECT COUNT(DISTINCT fetched_at) FROM web_docs;"), "1\n") << "one time for the whole run";
}

TEST_F(ResearchRun, ASecondRunOnlyTouchesUnchangedPages) {
  const ResearchState state = state_with({site_seed(site)});
  // A cosine never exceeds 1, so a minimum of 2 cannot be met and each run crawls, however good
  // the stored hits are.
  const EngineOpts always_crawl = options(6, 2.0f);
  auto first = run_research(state, kQuery, always_crawl, kRunLoopback);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_GT(first->indexed, 0u);
  const std::string before = rows("SELECT url, fetched_at FROM web_docs ORDER BY url;");

  const int calls = embedder.calls.load();
  // Moves the wall clock a day ahead until the test ends, so that a refreshed fetched_at differs
  // from the first run's even if both runs fall within the same second.
  ScopedSeams later(SeamOverrides{.wall_now = [] { return std::chrono::system_clock::now() + std::chrono::hours(24); }});
  auto second = run_research(state, kQuery, always_crawl, kRunLoopback);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->indexed, 0u);
  EXPECT_EQ(hit_urls(second->hits), hit_urls(first->hits)) << "no page changed: the local hits stand";
  // Unchanged pages are recognised before their text is embedded, so a repeated crawl costs no
  // embedding for them.
  EXPECT_EQ(embedder.calls.load(), calls + 1) << "only the query is embedded";
  const std::string after = rows("SELECT url, fetched_at FROM web_docs ORDER BY url;");
  EXPECT_NE(after, before);
  // A single time across all rows, together with the difference from `before`, means that no row
  // kept its old time.
  EXPECT_EQ(rows("SELECT COUNT(DISTINCT fetched_at) FROM web_docs;"), "1\n") << "every page was touched";

  // The new text is long enough to be kept, and the page no longer links anywhere, so this crawl
  // goes no further than its start page.
  site.put_page("/p0.html", "<html><body><main><p>" + std::string(300, 'z') + " rewritten</p></main></body></html>");
  auto third = run_research(state, kQuery, always_crawl, kRunLoopback);
  ASSERT_TRUE(third) << third.error().display();
  EXPECT_EQ(third->indexed, 1u) << "only the changed page is written again";
}

TEST_F(ResearchRun, APageKeptByTwoSeedsIsWrittenTwice) {
  EngineOpts opts = options();
  // Both seeds have to be allowed; they differ only in id and both match the query.
  opts.max_seeds = 2;
  Seed first = site_seed(site, "first-seed");
  Seed second = site_seed(site, "second-seed");
  first.max_depth = second.max_depth = 0;
  auto report = run_research(state_with({first, second}), kQuery, opts, kRunLoopback);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->crawled_seeds, 2u);
  // `indexed` counts writes, not distinct pages. Both seeds keep the same URL, so there are two
  // writes but one row, and the source left in it is that of the later seed.
  EXPECT_EQ(report->indexed, 2u);
  EXPECT_EQ(rows("SELECT source FROM web_docs;"), "second-seed\n");
}

TEST_F(ResearchRun, AnEmbeddingFailureOnTheSecondPageWritesNothing) {
  const ResearchState state = state_with({site_seed(site)});
  // The index starts empty, so the query is not embedded: the first call embeds the first
  // page, the second call the second page.
  embedder.hold = [this] {
    if (embedder.calls.load() == 2) embedder.failing = true;
  };
  auto report = run_research(state, kQuery, options(), kRunLoopback);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().display(), "AI error: embedder offline");
  // The first page was ready, yet no row of it is left: the run must not leave web.db with part of
  // a crawl.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM web_docs;"), "0\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM web_chunks;"), "0\n");
}

TEST_F(ResearchRun, NoBindingNoBrief) {
  EngineOpts opts = options();
  // A brief is asked for, but the state has no synthesis binding. The run must then succeed with
  // its hits and an empty brief, not fail.
  opts.synthesize = true;
  Seed seed = site_seed(site);
  seed.max_depth = 0;
  auto report = run_research(state_with({seed}), kQuery, opts, kRunLoopback);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_FALSE(report->hits.empty());
  EXPECT_FALSE(report->brief);
}

TEST_F(ResearchRun, TheGuardRefusesTheSiteWithoutTheTestFlag) {
  Seed seed = site_seed(site);
  // Default options, so each fetch of the loopback site is refused. A refused page does not fail
  // the run: the seed counts as crawled, nothing is indexed, and the site sees no request at all,
  // not even for robots.txt.
  auto report = run_research(state_with({seed}), kQuery, options(), FetcherOptions{});
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->crawled_seeds, 1u);
  EXPECT_EQ(report->indexed, 0u);
  EXPECT_TRUE(site.requests().empty());
}

}  // namespace
}  // namespace corvane::research
