/*
 * Runs one research query from index lookup to optional brief. The query's terms score the seeds,
 * the best seeds are crawled in turn, and their pages pass through a hash check and embedding
 * before the first document is written. Pages move from stage to stage by value, each stage
 * handing on only those that still need work. Errors from the index or the embedder end the run,
 * while a page that cannot be fetched is just skipped.
 */
#include "research/research_run.h"

#include <algorithm>
#include <limits>
#include <queue>

#include "core/digest.h"
#include "core/time_format.h"
#include "core/unicode_text.h"
#include "invocation/gateway/embed_text.h"
#include "research/html_extract.h"
#include "research/research_engine.h"
#include "research/research_synthesis.h"
#include "research/text_chunk.h"
#include "research/web_index.h"
#include "research/web_index_query.h"

namespace corvane::research {
namespace {

using research::EngineOpts;
using research::ResearchReport;
using research::SearchHit;

// Start pages get this value and links are capped at it. A link that reached the cap would still
// come after the start pages, because its order is below 0.
constexpr std::int32_t kStartPriority = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t kMinKeptTextBytes = 200;
constexpr ChunkOptions kPageChunks{1100, 150, 16};

// Adds up the points of each query term. For the seed "rust-std", the terms "rust" and "vec" score
// 2 each, and "iter" scores 1 because it lies inside "iterator".
std::int32_t seed_score(const Seed& seed, const std::set<std::string>& terms) {
  std::set<std::string> words;
  for (const std::string& keyword : seed.keywords) words.insert(to_lower_ascii(keyword));
  words.merge(research_query_terms(seed.id));
  words.merge(research_query_terms(seed.title));
  std::int32_t score = 0;
  for (const std::string& term : terms) {
    if (words.contains(term)) {
      score += 2;
    } else if (std::any_of(words.begin(), words.end(), [&](const std::string& word) {
                 // The length test is on the seed's word, so short ones such as "go" match exactly
                 // or not at all; otherwise "google" would score for "go".
                 return word.size() >= 4 && (word.find(term) != std::string::npos || term.find(word) != std::string::npos);
               })) {
      score += 1;
    }
  }
  return score;
}

// Searches inside the value because a content type may carry parameters, as in "text/html;
// charset=utf-8".
bool is_html(const std::string& content_type) {
  return content_type.find("text/html") != std::string::npos ||
         content_type.find("application/xhtml") != std::string::npos;
}

// A page of the run with the seed whose crawl kept it.
struct RunPage {
  CrawledPage page;
  std::string source;
  // SHA-256 of the extracted text, not of the HTML, so a change in markup alone does not cause new
  // embeddings.
  std::string hash;
  // Empty until embed_pages fills it.
  std::vector<WebChunk> chunks;
};

// Pages whose stored hash differs (or cannot be read) are kept for indexing; unchanged ones
// only get the run's time.
Result<std::vector<RunPage>> changed_pages(std::vector<RunPage> pages, const std::string& fetched_at) {
  auto index = open_web_index();
  if (!index) return fail(index.error());
  std::vector<RunPage> changed;
  for (RunPage& page : pages) {
    // A match skips the costly steps; the touch is best effort, and its failure does not end the
    // run.
    if (stored_content_hash(*index, page.page.url) == page.hash) {
      (void)touch_web_doc(*index, page.page.url, fetched_at);
      continue;
    }
    changed.push_back(std::move(page));
  }
  return changed;
}

// Every changed page's chunks with their embeddings, one embedding call per page; nothing is
// written until all are embedded. Pages without chunks are left out.
Result<std::vector<RunPage>> embed_pages(std::vector<RunPage> pages) {
  std::vector<RunPage> embedded;
  for (RunPage& page : pages) {
    const std::vector<std::string> texts = chunk_text(page.page.text, kPageChunks);
    // Such a page is not written either, so this run leaves no new hash for it.
    if (texts.empty()) continue;
    auto vectors = invocation::gateway::embed_texts(texts);
    if (!vectors) return fail(vectors.error());
    // Pairs by position up to the shorter of the two lists, so neither is read past its end.
    const std::size_t paired = std::min(texts.size(), vectors->size());
    for (std::size_t i = 0; i < paired; ++i) page.chunks.push_back(WebChunk{texts[i], std::move((*vectors)[i])});
    embedded.push_back(std::move(page));
  }
  return embedded;
}

}  // namespace

// std::priority_queue puts the greatest entry on top, so "less" here means "fetched later". With
// equal priority, a link at depth 1 (order -1) comes before one at depth 2 (order -2).
bool FrontierEntry::operator<(const FrontierEntry& other) const {
  if (priority != other.priority) return priority < other.priority;
  if (order != other.order) return order < other.order;
  return url < other.url;
}

CrawlPlan crawl_plan_from_seed(const Seed& seed) {
  return CrawlPlan{seed.id, seed.start_urls, seed.allow_hosts, seed.max_pages, seed.max_depth};
}

// The position counts from the start of `remaining`, not of the whole catalogue; the caller has to
// move its span along by it.
std::optional<std::pair<std::size_t, std::int32_t>> next_matching_seed(std::span<const Seed> remaining,
                                                                       const std::set<std::string>& terms) {
  for (std::size_t i = 0; i < remaining.size(); ++i) {
    if (const std::int32_t score = seed_score(remaining[i], terms); score > 0) return std::pair{i, score};
  }
  return std::nullopt;
}

// Returns pointers into `seeds`, which must outlive the result and stay unmodified while it is
// used.
std::vector<const Seed*> choose_research_seeds(const std::vector<Seed>& seeds, std::string_view query, std::uint64_t n) {
  const std::set<std::string> terms = research_query_terms(query);
  if (terms.empty() || n == 0) return {};
  std::vector<std::pair<const Seed*, std::int32_t>> scored;
  std::span<const Seed> remaining(seeds);
  while (auto next = next_matching_seed(remaining, terms)) {
    scored.emplace_back(&remaining[next->first], next->second);
    // Continues just behind the match, so a seed is scored once and the loop ends when the span
    // runs out.
    remaining = remaining.subspan(next->first + 1);
  }
  // The sort must be stable, since that is what keeps equal scores in catalogue order.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<const Seed*> chosen;
  for (const auto& [seed, score] : scored) {
    if (chosen.size() >= n) break;
    chosen.push_back(seed);
  }
  return chosen;
}

std::vector<CrawledPage> crawl_seed(const CrawlPlan& plan, const CrawlLimits& limits,
                                    const std::vector<std::string>& terms, ResearchFetcher& fetcher) {
  std::set<std::string> visited;
  std::priority_queue<FrontierEntry> frontier;
  std::vector<CrawledPage> pages;
  for (const std::string& url : plan.start_urls) {
    // A start URL listed twice is queued once.
    if (visited.insert(url).second) frontier.push(FrontierEntry{url, 0, kStartPriority, 0});
  }
  while (!frontier.empty()) {
    FrontierEntry entry = frontier.top();
    frontier.pop();
    // The limit counts kept pages, so failed fetches and short pages do not use it up. A limit of
    // 0 stops before the first fetch.
    if (pages.size() >= limits.max_pages) break;
    auto fetched = fetch_research_page(fetcher, entry.url);
    if (!fetched || fetched->status < 200 || fetched->status > 299 || !is_html(fetched->content_type)) continue;
    ExtractedPage extracted = extract_page(fetched->body, fetched->final_url);
    if (trim_unicode(extracted.text).size() >= kMinKeptTextBytes) {
      pages.push_back(CrawledPage{fetched->final_url, std::move(extracted.title), std::move(extracted.text), entry.depth});
    }
    // Start pages have depth 0, so a limit of 0 fetches them alone and a limit of 1 adds the pages
    // they link to.
    if (entry.depth >= limits.max_depth) continue;
    const std::uint64_t depth = entry.depth + 1;
    // Capped before the cast and negated in 64 bits, so no depth can overflow the 32-bit order.
    const auto order = static_cast<std::int32_t>(-static_cast<std::int64_t>(std::min<std::uint64_t>(depth, kStartPriority)));
    for (std::string& link : extracted.links) {
      if (!host_allowed(link, plan.allow_hosts) || visited.contains(link)) continue;
      // Marked when queued rather than when fetched, so a link found on several pages enters the
      // frontier once. The copy must be made before the link is moved away below.
      visited.insert(link);
      const auto priority = static_cast<std::int32_t>(std::min<std::uint32_t>(count_keyword_hits(link, terms), kStartPriority));
      frontier.push(FrontierEntry{std::move(link), depth, priority, order});
    }
  }
  return pages;
}

Result<ResearchReport> run_research(const ResearchState& state, std::string_view query, const EngineOpts& opts,
                                    const FetcherOptions& fetcher_options) {
  ResearchReport report;
  report.query = std::string(query);
  // A blank query returns an empty report without touching the index or the network.
  if (trim_unicode(query).empty()) return report;

  auto local = query_web_index(state, query, opts.top_k);
  if (!local) return fail(local.error());
  report.hits = std::move(*local);

  // With top_k 6, three hits are enough; with top_k 2, two are. The first hit must also reach
  // min_score, and an equal score passes.
  const bool enough = !report.hits.empty() && report.hits.size() >= std::min<std::uint64_t>(opts.top_k, 3) &&
                      !(opts.min_score > report.hits.front().score);
  if (!enough) {
    const std::vector<const Seed*> seeds = choose_research_seeds(state.seeds, query, opts.max_seeds);
    report.crawled_seeds = seeds.size();
    if (!seeds.empty()) {
      const std::set<std::string> term_set = research_query_terms(query);
      const std::vector<std::string> terms(term_set.begin(), term_set.end());
      ResearchFetcher fetcher(fetcher_options);
      std::vector<RunPage> pages;
      for (const Seed* seed : seeds) {
        const CrawlPlan plan = crawl_plan_from_seed(*seed);
        // A caller's 6 against a plan's 24 gives 6, and a caller's 0 is raised to 1. A plan with 0
        // stays at 0 and keeps no page.
        const CrawlLimits limits{std::min<std::uint64_t>(std::max<std::uint64_t>(opts.max_pages, 1), plan.max_pages),
                                 plan.max_depth};
        for (CrawledPage& page : crawl_seed(plan, limits, terms, fetcher)) {
          // Hashed before the page is moved into the run's list on the next line.
          std::string hash = sha256_hex(page.text);
          pages.push_back(RunPage{std::move(page), plan.seed_id, std::move(hash), {}});
        }
      }
      if (!pages.empty()) {
        // One time for every page of the run.
        const std::string fetched_at = now_rfc3339();
        auto changed = changed_pages(std::move(pages), fetched_at);
        if (!changed) return fail(changed.error());
        auto embedded = embed_pages(std::move(*changed));
        if (!embedded) return fail(embedded.error());
        if (!embedded->empty()) {
          // Opened again because changed_pages let go of its own handle on return; no handle of
          // this run is held during the embedding calls.
          auto index = open_web_index();
          if (!index) return fail(index.error());
          for (const RunPage& page : *embedded) {
            ++report.indexed;
            auto written = upsert_web_doc(*index, page.page.url, page.page.title, page.source, page.hash, fetched_at,
                                          page.chunks);
            if (!written) return fail(written.error());
          }
        }
        // Without a written page the index has gained nothing, so the hits of the first query
        // stand.
        if (report.indexed > 0) {
          auto again = query_web_index(state, query, opts.top_k);
          if (!again) return fail(again.error());
          report.hits = std::move(*again);
        }
      }
    }
  }

  if (opts.synthesize && !report.hits.empty() && state.synthesis) {
    report.brief = synthesize_brief(*state.synthesis, query, report.hits);
  }
  return report;
}

}  // namespace corvane::research
