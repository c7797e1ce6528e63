/*
 * Passes the calls of the research front to the functions that do the work, after checking the
 * binding where it is required. Grounding and research runs are handed the bound state, while a
 * single page fetch uses the engine's own fetcher, so robots rules and host spacing carry over
 * from one such fetch to the next.
 */
#include "research/research_engine.h"

#include "research/research_run.h"
#include "research/web_index_query.h"

namespace corvane::research {
namespace {

using research::EngineOpts;
using research::FetchedPage;
using research::ResearchReport;
using research::SearchHit;

EngineError not_bound() { return EngineError::internal(std::string(research::kResearchEngineNotBound)); }

}  // namespace

Result<std::vector<SearchHit>> ResearchEngine::ground(std::string_view query, std::uint64_t k) const {
  if (!binding_) return fail(not_bound());
  return query_web_index(*binding_, query, k);
}

Result<ResearchReport> ResearchEngine::research(std::string_view query, const EngineOpts& opts) const {
  if (!binding_) return fail(not_bound());
  return run_research(*binding_, query, opts, fetcher_options_);
}

Result<FetchedPage> ResearchEngine::fetch(std::string_view url) const { return fetch_research_page(*fetcher_, url); }

// Unbound is an error and bound is an empty list, so a caller can tell research switched off from
// no matches.
Result<std::vector<SearchHit>> ResearchEngine::code_search(std::string_view, std::uint64_t) const {
  if (!binding_) return fail(not_bound());
  return std::vector<SearchHit>{};
}

std::shared_ptr<ResearchEngine> new_research_engine(FetcherOptions fetcher_options) {
  return std::make_shared<ResearchEngine>(nullptr, fetcher_options);
}

std::shared_ptr<ResearchEngine> new_research_engine_with(std::shared_ptr<const ResearchState> state,
                                                         FetcherOptions fetcher_options) {
  // A null state becomes an empty one, so this engine is bound in either case.
  if (!state) state = std::make_shared<const ResearchState>();
  return std::make_shared<ResearchEngine>(std::move(state), fetcher_options);
}

std::shared_ptr<const ResearchState> load_research_state() {
  return std::make_shared<const ResearchState>(ResearchState{load_research_seeds(), std::nullopt});
}

}  // namespace corvane::research
