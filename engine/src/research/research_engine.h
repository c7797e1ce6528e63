#pragma once
// The process-wide research engine behind the search target: a set-once binding to the
// research state boot loaded (empty when research is switched off) and the engine's own HTTP
// client for page fetches. Ground, research and code search need the binding ("research
// engine not bound" without it); fetch needs only the client.
//
// The binding is written once, at construction, and read without locking afterwards; the
// engine is shared by every search invocation and safe from any thread.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "invocation/targets/research_front.h"
#include "net/http_client.h"
#include "research/research_seeds.h"

namespace corvane::research {

// What research runs on, read-only once boot has built it: the research seeds.
struct ResearchState {
  std::vector<Seed> seeds;
};

// The operations of web research not built yet (the index query is `query_web_index` of
// research/web_index_query.h). Each fails with an Internal error saying so; none ever answers
// an empty success.
Result<invocation::targets::ResearchReport> run_research(const ResearchState& state, std::string_view query,
                                                         const invocation::targets::EngineOpts& opts);
Result<invocation::targets::FetchedPage> fetch_research_page(const net::HttpClient& client, std::string_view url);

class ResearchEngine final : public invocation::targets::ResearchFront {
 public:
  explicit ResearchEngine(std::shared_ptr<const ResearchState> binding) : binding_(std::move(binding)) {}

  bool bound() const { return binding_ != nullptr; }

  Result<std::vector<invocation::targets::SearchHit>> ground(std::string_view query, std::uint64_t k) const override;
  Result<invocation::targets::ResearchReport> research(std::string_view query,
                                                       const invocation::targets::EngineOpts& opts) const override;
  Result<invocation::targets::FetchedPage> fetch(std::string_view url) const override;
  // An empty list when bound: no code index is searched.
  Result<std::vector<invocation::targets::SearchHit>> code_search(std::string_view query,
                                                                  std::uint64_t k) const override;

 private:
  const std::shared_ptr<const ResearchState> binding_;  // set once, never cleared
  net::HttpClient client_;
};

// The state boot builds when research is on: the built-in seeds and those of "seeds.toml".
std::shared_ptr<const ResearchState> load_research_state();

// An unbound engine.
std::shared_ptr<ResearchEngine> new_research_engine();
// An engine bound to `state`.
std::shared_ptr<ResearchEngine> new_research_engine_with(std::shared_ptr<const ResearchState> state);

}  // namespace corvane::research
