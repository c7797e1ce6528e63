#include "research/research_engine.h"

#include <fmt/format.h>

#include "research/web_index_query.h"

namespace corvane::research {
namespace {

using invocation::targets::EngineOpts;
using invocation::targets::FetchedPage;
using invocation::targets::ResearchReport;
using invocation::targets::SearchHit;

EngineError not_built(std::string_view what) {
  return EngineError::internal(fmt::format("{}: web research is not built yet", what));
}

EngineError not_bound() { return EngineError::internal(std::string(invocation::targets::kResearchEngineNotBound)); }

}  // namespace

Result<ResearchReport> run_research(const ResearchState&, std::string_view, const EngineOpts&) {
  return fail(not_built("research run"));
}

Result<FetchedPage> fetch_research_page(const net::HttpClient&, std::string_view url) {
  return fail(not_built(fmt::format("fetch {}", url)));
}

Result<std::vector<SearchHit>> ResearchEngine::ground(std::string_view query, std::uint64_t k) const {
  if (!binding_) return fail(not_bound());
  return query_web_index(*binding_, query, k);
}

Result<ResearchReport> ResearchEngine::research(std::string_view query, const EngineOpts& opts) const {
  if (!binding_) return fail(not_bound());
  return run_research(*binding_, query, opts);
}

Result<FetchedPage> ResearchEngine::fetch(std::string_view url) const { return fetch_research_page(client_, url); }

Result<std::vector<SearchHit>> ResearchEngine::code_search(std::string_view, std::uint64_t) const {
  if (!binding_) return fail(not_bound());
  return std::vector<SearchHit>{};
}

std::shared_ptr<ResearchEngine> new_research_engine() { return std::make_shared<ResearchEngine>(nullptr); }

std::shared_ptr<ResearchEngine> new_research_engine_with(std::shared_ptr<const ResearchState> state) {
  if (!state) state = std::make_shared<const ResearchState>();
  return std::make_shared<ResearchEngine>(std::move(state));
}

std::shared_ptr<const ResearchState> load_research_state() {
  return std::make_shared<const ResearchState>(ResearchState{load_research_seeds()});
}

}  // namespace corvane::research
