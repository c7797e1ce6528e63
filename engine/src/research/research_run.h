#pragma once
// A research run: a query answered from the local web index when it already holds enough good
// hits; otherwise the seeds that fit the query are crawled one after another (best-first
// frontier, page and depth limits, allowed hosts only), the pages whose text changed are
// chunked, embedded and written into the index, and the index is asked again. A model may then
// write a cited brief. Each run has its own fetcher, frontier and connections, so runs may
// proceed at once; inside a run everything is sequential and blocking.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "research/research_front.h"
#include "research/research_fetcher.h"
#include "research/research_seeds.h"

namespace corvane::research {

struct ResearchState;

struct CrawlPlan {
  std::string seed_id;
  std::vector<std::string> start_urls;
  std::vector<std::string> allow_hosts;
  std::uint64_t max_pages = 0;
  std::uint64_t max_depth = 0;
};

struct CrawlLimits {
  std::uint64_t max_pages = 0;  // the smaller of max(the caller's maxPages, 1) and the plan's
  std::uint64_t max_depth = 0;
};

// One URL waiting in a crawl's frontier. The frontier yields the greatest entry: higher
// priority first, then the greater order (the shallower page), then the URL greater in byte order.
struct FrontierEntry {
  std::string url;
  std::uint64_t depth = 0;
  std::int32_t priority = 0;  // start pages: the largest value; links: query terms in the URL
  std::int32_t order = 0;     // start pages 0; links minus their depth

  bool operator<(const FrontierEntry& other) const;
};

struct CrawledPage {
  std::string url;  // the fetch's final URL
  std::string title;
  std::string text;
  std::uint64_t depth = 0;
};

CrawlPlan crawl_plan_from_seed(const Seed& seed);

// The first seed of `remaining` whose score against `terms` is positive: its position in
// `remaining` and its score. A query term scores 2 when it is one of the seed's words (its
// keywords lower-cased, and the terms of its id and title), else 1 when a seed word of at least
// 4 bytes contains it or lies inside it.
std::optional<std::pair<std::size_t, std::int32_t>> next_matching_seed(std::span<const Seed> remaining,
                                                                       const std::set<std::string>& terms);

// The seeds that match the query, best first (equal scores in catalogue order), at most `n`.
std::vector<const Seed*> choose_research_seeds(const std::vector<Seed>& seeds, std::string_view query, std::uint64_t n);

// The pages one seed's crawl keeps, in the order kept. Fetch failures, statuses outside 2xx,
// content types without "text/html" or "application/xhtml" and texts under 200 bytes (whose
// links are still followed) keep nothing.
std::vector<CrawledPage> crawl_seed(const CrawlPlan& plan, const CrawlLimits& limits,
                                    const std::vector<std::string>& terms, ResearchFetcher& fetcher);

// The run for `query`. Fails with the error of the local query, of opening the index, of
// embedding a page (before anything of the run is written) or of writing a page (the pages
// written before it stay). `fetcher_options` builds the run's own fetcher.
Result<research::ResearchReport> run_research(const ResearchState& state, std::string_view query,
                                                         const research::EngineOpts& opts,
                                                         const FetcherOptions& fetcher_options = {});

}  // namespace corvane::research
