// The research fetcher against a loopback site: refusals before any request, robots.txt rules
// (the pure table, then per origin over the wire, asked once whatever the answer), host spacing
// on a clock that only moves when paused, redirect chains compared with curl's, the body bounds
// with and without Content-Length, content types, charsets and a body slower than the limit.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/process.h"
#include "research/research_fetcher.h"
#include "support/research_site.h"

namespace corvane::research {
namespace {

using std::chrono::milliseconds;
using testing::ResearchSite;

constexpr FetcherOptions kLoopback{.allow_private = true};

std::string origin_of(const ResearchSite& site) { return fmt::format("http://127.0.0.1:{}", site.port()); }

// Counts log lines equal to the whole of `line`; a longer path that starts the same way does not
// count.
std::size_t count_of(const std::vector<std::string>& log, std::string_view line) {
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), line));
}

TEST(RobotsRules, ParseAndMatch) {
  struct Case {
    std::string robots;
    std::string path;
    bool allowed;
  };
  // For "/private/open/x" both rules match as prefixes; the Allow rule has 13 characters against 8
  // for the Disallow, so the path is open. "/private/x" matches just the shorter one and stays
  // refused.
  const std::string open_private = "User-agent: *\nDisallow: /private\nAllow: /private/open\n";
  const Case cases[] = {
      {open_private, "/private/x", false},
      {open_private, "/private/open/x", true},
      {open_private, "/public", true},
      {"User-agent: *\nDisallow: /abc\nAllow: /abc\n", "/abcd", true},  // a tie goes to allow
      {"User-agent: *\nDisallow: /abcd\nAllow: /abc\n", "/abcd", false},  // the longer rule wins
      {"User-agent: *\nDisallow:\n", "/x", true},
      {"User-agent: OtherBot\nDisallow: /\n", "/x", true},
      // Consecutive User-agent lines are one group, in either order.
      {"User-agent: *\nUser-agent: OtherBot\nDisallow: /g\n", "/g/x", false},
      {"User-agent: OtherBot\nUser-agent: *\nDisallow: /g\n", "/g/x", false},
      // A User-agent line after rules starts a new group.
      {"User-agent: *\nDisallow: /a\nUser-agent: OtherBot\nDisallow: /b\n", "/b", true},
      {"User-agent: *\nDisallow: /a\nUser-agent: OtherBot\nDisallow: /b\n", "/a", false},
      {"User-agent: OtherBot\nDisallow: /a\nUser-agent: *\nDisallow: /b\n", "/a", true},
      {"Disallow: /x\nUser-agent: *\n", "/x", true},  // before any group
      {"USER-AGENT: * # everyone\r\nDISALLOW: /c # not /d\r\nCrawl-delay: 5\r\n", "/c/1", false},
      {"USER-AGENT: * # everyone\r\nDISALLOW: /c # not /d\r\n", "/d", true},
      {"User-agent: *\nDisallow: /search?q\n", "/search", true},  // the query is not part of the path
      {"User-agent: *\nDisallow: /Case\n", "/case", true},        // byte comparison
      {"User-agent: *\nDisallow: /*.pdf\n", "/a.pdf", true},      // no wildcards
      {"", "/anything", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(robots_allows(parse_robots_txt(c.robots), c.path), c.allowed) << c.robots << " | " << c.path;
  }
  // The table checks verdicts only; this pins the parsed form as well, with the disallowed
  // prefixes in the first list and the allowed ones in the second.
  EXPECT_EQ(parse_robots_txt(open_private), (RobotsRules{{"/private"}, {"/private/open"}}));
}

// A host matches a listed one when it is equal, whatever its case, or ends in it after a dot. So
// api.docs.rs passes, while notdocs.rs, which merely ends in the same letters, does not. A URL
// without a host never matches, and an empty list allows no host.
TEST(ResearchUrls, HostsAndKeywords) {
  const std::vector<std::string> docs{"docs.rs", "example.org"};
  const std::pair<std::string, bool> hosts[] = {
      {"https://docs.rs/tokio", true},
      {"https://api.docs.rs/x", true},
      {"https://DOCS.RS/x", true},
      {"https://notdocs.rs/x", false},
      {"https://example.org.evil.test/", false},
      {"mailto:a@docs.rs", false},
      {"not a url", false},
  };
  for (const auto& [url, allowed] : hosts) EXPECT_EQ(host_allowed(url, docs), allowed) << url;
  EXPECT_FALSE(host_allowed("https://docs.rs/", {}));

  // The count is of keywords found, with the URL's case ignored: "Guide" answers "guide",
  // "install" is absent, so 1.
  EXPECT_EQ(count_keyword_hits("https://x.test/Guide/start", {"guide", "install"}), 1u);
  EXPECT_EQ(count_keyword_hits("https://x.test/guide/install", {"guide", "install", ""}), 2u);
  // An empty string is contained in any URL, so it has to be skipped or it would raise the count
  // of each link.
  EXPECT_EQ(count_keyword_hits("https://x.test/", {""}), 0u);
}

TEST(HostSpacingTest, StartsAreReservedSevenHundredMillisecondsApart) {
  // A fixed instant instead of the current time makes each expected start exact.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  HostSpacing spacing;
  struct Step {
    std::string host;
    int at_ms;
    int starts_ms;
  };
  // Each start is at least 700 ms after the host's last reserved start, not after the last
  // request: a.test asks at 100 and gets 700, then asks at 200 and gets 1400. Hosts do not delay
  // each other, so b.test starts at 200 at once. After a long gap nothing is owed (5000), 5699 is
  // one millisecond short of 5700, and b.test at 900 is exactly 200 + 700, so it does not wait.
  const Step steps[] = {
      {"a.test", 0, 0},     {"a.test", 100, 700}, {"a.test", 200, 1400}, {"b.test", 200, 200},
      {"a.test", 5000, 5000}, {"a.test", 5699, 5700}, {"b.test", 900, 900},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(spacing.reserve(step.host, t0 + milliseconds(step.at_ms)), t0 + milliseconds(step.starts_ms))
        << step.host << " at " << step.at_ms;
  }
}

TEST(FetchResearchPage, RefusedBeforeAnyRequest) {
  ResearchSite site;
  ResearchFetcher guarded;  // as boot builds it: no private addresses
  ResearchFetcher loopback(kLoopback);
  struct Case {
    ResearchFetcher* fetcher;
    std::string url;
    std::string error;
  };
  // "no scheme" fails as a URL, while file: and mailto: parse but name no host, hence the
  // different messages. The metadata address goes to the fetcher that allows private addresses, to
  // show that this option does not open it.
  const Case cases[] = {
      {&loopback, "file:///etc/passwd", "no host in url: file:///etc/passwd"},
      {&loopback, "mailto:someone@example.org", "no host in url: mailto:someone@example.org"},
      {&loopback, "no scheme", "bad url no scheme: relative URL without a base"},
      {&guarded, site.url("/p0.html"), "egress refused: 127.0.0.1 is a private/loopback/link-local address"},
      {&loopback, "http://169.254.169.254/latest/", "egress refused: '169.254.169.254' is a metadata/loopback host"},
  };
  for (const Case& c : cases) {
    auto page = fetch_research_page(*c.fetcher, c.url);
    ASSERT_FALSE(page) << c.url;
    EXPECT_EQ(page.error().kind(), EngineError::Kind::Ai);
    EXPECT_EQ(page.error().message(), c.error);
  }
  // The guarded case named this very site, so an empty log means that not even robots.txt was
  // asked for before the refusal.
  EXPECT_TRUE(site.requests().empty());
}

TEST(FetchResearchPage, RobotsRulesPerOriginAskedOnce) {
  // All fetches here go to one host and would be spaced 700 ms apart; with this clock the pauses
  // take no real time.
  testing::InstantClock clock;
  ResearchSite site;
  ResearchSite other(2, 9);  // the same host on another port
  site.set_robots(200, "User-agent: *\nDisallow: /docs/\n");
  ResearchFetcher fetcher(kLoopback);

  auto allowed = fetch_research_page(fetcher, site.url("/p0.html?x=1"));
  ASSERT_TRUE(allowed) << allowed.error().display();
  EXPECT_EQ(allowed->status, 200);
  auto refused = fetch_research_page(fetcher, site.url("/docs/p1.html"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "robots.txt disallows " + site.url("/docs/p1.html"));
  auto elsewhere = fetch_research_page(fetcher, other.url("/docs/p1.html"));
  ASSERT_TRUE(elsewhere) << elsewhere.error().display();

  // Two URLs of this origin were fetched but robots.txt appears once, ahead of the page it
  // governs. The disallowed page leaves no line, so the refusal came before its request. The site
  // logs paths without the query, which is why "?x=1" is missing.
  EXPECT_EQ(site.requests(), (std::vector<std::string>{"GET /robots.txt", "GET /p0.html"}));
  EXPECT_EQ(other.requests(), (std::vector<std::string>{"GET /robots.txt", "GET /docs/p1.html"}));
  // The rules are kept by origin: the Disallow of the first site does not reach the second,
  // although both are 127.0.0.1.
  EXPECT_EQ(fetcher.robots_rules(origin_of(site)), (RobotsRules{{"/docs/"}, {}}));
  EXPECT_EQ(fetcher.robots_rules(origin_of(other)), RobotsRules{});
}

// The body served with 404 and 500 forbids everything, so the pages can be fetched only if the
// status is checked before the text is parsed.
TEST(FetchResearchPage, MissingOrFailingRobotsAllowEverythingOnce) {
  testing::InstantClock clock;
  for (int status : {404, 500}) {
    ResearchSite site;
    site.set_robots(status, "User-agent: *\nDisallow: /\n");
    ResearchFetcher fetcher(kLoopback);
    for (const char* path : {"/p0.html", "/p1.html"}) {
      auto page = fetch_research_page(fetcher, site.url(path));
      ASSERT_TRUE(page) << status << ": " << page.error().display();
    }
    // The failed answer is remembered too; otherwise the second page would ask for robots.txt
    // again.
    EXPECT_EQ(count_of(site.requests(), "GET /robots.txt"), 1u) << status;
    EXPECT_EQ(fetcher.robots_rules(origin_of(site)), RobotsRules{}) << status;
  }

  ResearchSite dead;
  // The address is taken while the site still runs, then the site is stopped so that nothing
  // answers there.
  const std::string url = dead.url("/p0.html");
  dead.stop();
  ResearchFetcher fetcher(kLoopback);
  auto page = fetch_research_page(fetcher, url);
  ASSERT_FALSE(page);
  // The unreachable robots.txt counts as no rules, so the error that surfaces is that of the
  // page's own request.
  EXPECT_TRUE(page.error().message().starts_with("fetch " + url + ": ")) << page.error().message();
  EXPECT_EQ(fetcher.robots_rules(origin_of(dead)), RobotsRules{});
}

TEST(FetchResearchPage, HostSpacingOnAPausedClock) {
  testing::InstantClock clock;
  ResearchSite site;
  ResearchFetcher fetcher(kLoopback);
  ASSERT_TRUE(fetch_research_page(fetcher, site.url("/p0.html")));
  // robots.txt was requested from the same host just before this page, so that request takes no
  // slot in the spacing.
  EXPECT_TRUE(clock.pauses().empty()) << "the first fetch of a host does not wait";
  clock.advance(milliseconds(100));
  ASSERT_TRUE(fetch_research_page(fetcher, site.url("/p1.html")));  // reserved at 700: waits 600
  ASSERT_TRUE(fetch_research_page(fetcher, site.url("/p2.html")));  // at 700, reserved at 1400
  clock.advance(milliseconds(1000));
  ASSERT_TRUE(fetch_research_page(fetcher, site.url("/p3.html")));  // at 2400: no wait
  // The page at 100 has its start reserved at 700 and waits 600; the next comes at 700, is
  // reserved at 1400 and waits 700. Advancing by 1000 gives 2400, past the next free start at
  // 2100, so the last page adds no pause.
  EXPECT_EQ(clock.pauses(), (std::vector<milliseconds>{milliseconds(600), milliseconds(700)}));
}

TEST(FetchResearchPage, RedirectChains) {
  testing::InstantClock clock;
  ResearchSite site;
  ResearchFetcher fetcher(kLoopback);
  // "/hops/N" needs N redirects to reach "/hops/0". Four are followed, and final_url must be where
  // the chain landed, not the URL asked for.
  for (int hops = 0; hops <= 4; ++hops) {
    auto page = fetch_research_page(fetcher, site.url(fmt::format("/hops/{}", hops)));
    ASSERT_TRUE(page) << hops << ": " << page.error().display();
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->final_url, site.url("/hops/0"));
    EXPECT_NE(page->body.find("landed"), std::string::npos);
  }
  const std::string five = site.url("/hops/5");
  auto too_many = fetch_research_page(fetcher, five);
  ASSERT_FALSE(too_many);
  // The message names the URL the caller gave, not the hop at which the limit was passed.
  EXPECT_TRUE(too_many.error().message().starts_with("fetch " + five + ": ")) << too_many.error().message();
  EXPECT_NE(too_many.error().message().find("too many redirects"), std::string::npos);

  // Refused hops end the chain with their 3xx, even with private addresses allowed.
  testing::LinkLocalResolver resolver;
  for (const auto& [path, status] : {std::pair{"/to-metadata", 302}, std::pair{"/to-link-local-name", 301}}) {
    auto page = fetch_research_page(fetcher, site.url(path));
    ASSERT_TRUE(page) << path << ": " << page.error().display();
    EXPECT_EQ(page->status, status) << path;
    // The result is the redirect response itself, so final_url stays at the page that sent it and
    // the refused target does not appear as visited.
    EXPECT_EQ(page->final_url, site.url(path));
  }
}

// curl, following at most four redirects, ends where the fetcher ends, or fails where it fails.
TEST(FetchResearchPage, RedirectsAgreeWithCurl) {
  testing::InstantClock clock;
  ResearchSite site;
  ResearchFetcher fetcher(kLoopback);
  for (int hops = 0; hops <= 5; ++hops) {
    const std::string url = site.url(fmt::format("/hops/{}", hops));
    platform::ProcessSpec spec;
    // "--noproxy *" keeps a proxy set in the inherited environment out of the way. The body is
    // thrown away and -w prints the final URL and status, so stdout holds just the text compared
    // below; -sS leaves only real errors on stderr.
    spec.argv = {"curl", "-sS", "--noproxy", "*", "-L", "--max-redirs", "4", "-o", "/dev/null", "-w",
                 "%{url_effective} %{http_code}", url};
    spec.environment = platform::current_environment();
    auto curl = platform::run_process(spec);
    ASSERT_TRUE(curl) << curl.error().message();
    auto page = fetch_research_page(fetcher, url);
    // curl exits with an error once a fifth redirect is needed, so for hops = 5 both sides have to
    // fail, and for 0 to 4 both have to succeed.
    EXPECT_EQ(curl->exit_code == 0, page.has_value()) << hops << ": " << curl->stderr_text;
    if (curl->exit_code == 0 && page) {
      EXPECT_EQ(curl->stdout_text, fmt::format("{} {}", page->final_url, page->status));
    }
  }
}

TEST(FetchResearchPage, BodyBounds) {
  testing::InstantClock clock;
  ResearchSite site;
  ResearchFetcher fetcher(kLoopback);
  // The same sizes are sent in both forms because a chunked body announces no length: its excess
  // can be noticed only while reading.
  for (const char* form : {"bytes", "chunked"}) {
    // The bound is inclusive: a body of exactly kMaxPageBytes is returned whole, and one byte more
    // fails the fetch instead of being cut.
    for (std::size_t size : {kMaxPageBytes - 1, kMaxPageBytes, kMaxPageBytes + 1}) {
      const std::string url = site.url(fmt::format("/{}/{}", form, size));
      auto page = fetch_research_page(fetcher, url);
      if (size <= kMaxPageBytes) {
        ASSERT_TRUE(page) << url << ": " << page.error().display();
        EXPECT_EQ(page->body.size(), size);
      } else {
        ASSERT_FALSE(page) << url;
        // 5242881 is 5 * 1024 * 1024 + 1. Written out, it also pins the value of kMaxPageBytes,
        // which the sizes above follow wherever it moves.
        EXPECT_EQ(page.error().message(), fmt::format("{}: body too large (5242881 bytes)", url));
      }
    }
  }
}

TEST(FetchResearchPage, ContentTypesAndCharsets) {
  testing::InstantClock clock;
  ResearchSite site;
  ResearchFetcher fetcher(kLoopback);
  // The type is passed on as sent, with its case and parameters. Callers that compare it have to
  // deal with "Text/HTML" and "; charset=utf-8" themselves.
  const std::pair<std::string, std::string> types[] = {
      {"/type/upper", "Text/HTML"},
      {"/type/xhtml", "application/xhtml+xml"},
      {"/type/high-byte", ""},
      {"/p0.html", "text/html; charset=utf-8"},
  };
  for (const auto& [path, type] : types) {
    auto page = fetch_research_page(fetcher, site.url(path));
    ASSERT_TRUE(page) << path << ": " << page.error().display();
    EXPECT_EQ(page->content_type, type) << path;
  }
  // The byte above 0x7E does reach the client: the empty type is the fetcher's doing.
  platform::ProcessSpec spec;
  // "-D -" writes the response headers to stdout while the body is discarded, so the raw header
  // bytes can be searched.
  spec.argv = {"curl", "-sS", "--noproxy", "*", "-o", "/dev/null", "-D", "-", site.url("/type/high-byte")};
  spec.environment = platform::current_environment();
  auto head = platform::run_process(spec);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_NE(head->stdout_text.find("charset=\xE9t\xE9"), std::string::npos) << head->stdout_text;

  auto latin = fetch_research_page(fetcher, site.url("/latin1"));
  ASSERT_TRUE(latin);
  // A lone high byte is not valid UTF-8, so each accented letter arrives as U+FFFD and the text
  // around it is unchanged.
  EXPECT_EQ(latin->body, "<p>caf\uFFFD cr\uFFFDme</p>") << "the declared charset is not consulted";
}

// No InstantClock here: the limit has to run out in real time, and 800 ms keeps the test short.
TEST(FetchResearchPage, ABodySlowerThanTheLimitFails) {
  ResearchSite site;
  ResearchFetcher fetcher({.allow_private = true, .total_timeout = milliseconds(800)});
  const std::string url = site.url("/slow");
  auto page = fetch_research_page(fetcher, url);
  ASSERT_FALSE(page);
  // The prefix is "read", not "fetch" as for a dead site or too many redirects: the response had
  // begun and the failure came in its body.
  EXPECT_TRUE(page.error().message().starts_with("read " + url + ": ")) << page.error().message();
  EXPECT_EQ(page.error().kind(), EngineError::Kind::Ai);
}

}  // namespace
}  // namespace corvane::research
