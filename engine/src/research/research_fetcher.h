#pragma once
// The research fetcher: single web pages fetched for web research, safely and politely. Every
// fetch passes, in order: URL parsing, the outbound URL guard (whose vetted addresses are the
// only ones connected to), the site's robots.txt, a per-host spacing of 700 ms between fetch
// starts, and one GET whose redirects are followed hop by hop, each hop vetted again. Bodies
// are bounded (5,242,880 bytes for a page, 512 KiB of a robots.txt).
//
// A `ResearchFetcher` owns its HTTP client and two maps (robots rules per origin, the last
// reserved start per host), each behind its own mutex held only for a lookup or an insert,
// never across a network wait or a sleep. Shared by reference; safe from any thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "research/research_front.h"
#include "net/http_client.h"

namespace corvane::research {

// The rules of one robots.txt that apply to every crawler; both empty: everything allowed.
struct RobotsRules {
  std::vector<std::string> disallow;  // file order, case kept
  std::vector<std::string> allow;

  bool operator==(const RobotsRules&) const = default;
};

inline constexpr std::size_t kMaxPageBytes = 5'242'880;
inline constexpr std::size_t kMaxRobotsBytes = 512 * 1024;
inline constexpr std::chrono::milliseconds kHostSpacing{700};
inline constexpr std::chrono::milliseconds kResearchConnectTimeout{std::chrono::seconds(10)};
inline constexpr std::chrono::milliseconds kResearchTotalTimeout{std::chrono::seconds(20)};
inline constexpr std::size_t kMaxResearchRedirects = 4;

// The public page about the crawler that its User-Agent links to.
inline constexpr std::string_view kResearchCrawlerPage = "https://corvane.dev/research";
// "Mozilla/5.0 (compatible; CorvaneResearch/0.1; +{kResearchCrawlerPage})".
std::string research_user_agent();

// Options only tests change: boot builds every fetcher with the defaults, and no setting or
// environment variable reaches them.
struct FetcherOptions {
  // Lets the URL guard pass loopback and private addresses, on the first URL and every hop
  // (link-local and metadata addresses stay refused).
  bool allow_private = false;
  // From connecting until the body has been read.
  std::chrono::milliseconds total_timeout = kResearchTotalTimeout;
};

// Fetch starts per host, at least 700 ms apart. A start is reserved at the later of `now` and
// the host's last reserved start + 700 ms, so callers arriving at 0, 100 and 200 ms start at
// 0, 700 and 1400 ms. Entries are never pruned. Safe from any thread.
class HostSpacing {
 public:
  std::chrono::steady_clock::time_point reserve(const std::string& host, std::chrono::steady_clock::time_point now);

 private:
  std::mutex mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_start_;  // guarded by mutex_
};

class ResearchFetcher {
 public:
  explicit ResearchFetcher(FetcherOptions options = {});

  const FetcherOptions& options() const { return options_; }
  // The rules kept for `origin` ("{scheme}://{host}:{port}") once its robots.txt was asked for
  // (found, missing or failed); none before.
  std::optional<RobotsRules> robots_rules(const std::string& origin) const;

 private:
  friend Result<research::FetchedPage> fetch_research_page(ResearchFetcher& fetcher, std::string_view url);

  void store_robots(const std::string& origin, RobotsRules rules);

  // Set at construction, then read-only. No client when it could not be built: every fetch
  // then fails with `client_error_`.
  const FetcherOptions options_;
  std::optional<net::HttpClient> client_;
  std::string client_error_;

  mutable std::mutex robots_mutex_;
  std::map<std::string, RobotsRules> robots_cache_;  // by origin; guarded by robots_mutex_
  HostSpacing spacing_;
};

// Ai errors: "bad url {}: {}", "no host in url: {}", the URL guard's own refusal unchanged,
// "robots.txt disallows {}", "fetch {}: {}" (request failure, time-out, a fifth redirect),
// "read {}: {}" (the body failed), "{}: body too large ({} bytes)" (the Content-Length when
// it announces more than 5,242,880 bytes, else the bytes read once past it). A redirect the
// guard refuses is not followed: its 3xx response is the page, `final_url` the URL that sent it.
Result<research::FetchedPage> fetch_research_page(ResearchFetcher& fetcher, std::string_view url);

// The rules of the groups whose User-agent lines include "*" (consecutive User-agent lines
// form one group). Comments, unknown keys, empty values and lines before the first group are
// ignored; CR LF and LF both end lines.
RobotsRules parse_robots_txt(std::string_view text);
// Byte-prefix matching without wildcards; the longest matching rule wins and a tie goes to allow.
bool robots_allows(const RobotsRules& rules, std::string_view path);
// The url's host equals an entry or ends with "." + entry; false for no host or no entries.
bool host_allowed(std::string_view url, const std::vector<std::string>& allow_hosts);
// How many of the non-empty keywords occur in the text with its ASCII letters lower-cased.
std::uint32_t count_keyword_hits(std::string_view text, const std::vector<std::string>& keywords);

}  // namespace corvane::research
