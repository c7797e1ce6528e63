#pragma once
// The process-wide research engine behind the search target: a set-once binding to the
// research state boot loaded (empty when research is switched off) and the engine's own
// fetcher for single page fetches. Ground, research and code search need the binding
// ("research engine not bound" without it); fetch needs only the fetcher.
//
// The binding is written once, at construction, and read without locking afterwards; the
// fetcher guards its own maps. The engine is shared by every search invocation and safe from
// any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "research/research_front.h"
#include "research/research_fetcher.h"
#include "research/research_seeds.h"
#include "research/research_synthesis.h"

namespace corvane::research {

// What research runs on, read-only once boot has built it: the research seeds and, when a
// model may write briefs, the synthesis binding (none: no run ever has a brief).
struct ResearchState {
  std::vector<Seed> seeds;
  std::optional<SynthesisBinding> synthesis;
};

class ResearchEngine final : public research::ResearchFront {
 public:
  // `fetcher_options` serve the engine's own fetcher and the fetcher of each run; only tests
  // change them.
  explicit ResearchEngine(std::shared_ptr<const ResearchState> binding, FetcherOptions fetcher_options = {})
      : binding_(std::move(binding)), fetcher_options_(fetcher_options),
        fetcher_(std::make_shared<ResearchFetcher>(fetcher_options)) {}

  bool bound() const { return binding_ != nullptr; }
  // The state the engine is bound to; null when unbound.
  const std::shared_ptr<const ResearchState>& binding() const { return binding_; }

  Result<std::vector<research::SearchHit>> ground(std::string_view query, std::uint64_t k) const override;
  Result<research::ResearchReport> research(std::string_view query,
                                                       const research::EngineOpts& opts) const override;
  Result<research::FetchedPage> fetch(std::string_view url) const override;
  // An empty list when bound: no code index is searched.
  Result<std::vector<research::SearchHit>> code_search(std::string_view query,
                                                                  std::uint64_t k) const override;

 private:
  const std::shared_ptr<const ResearchState> binding_;  // set once, never cleared
  const FetcherOptions fetcher_options_;
  const std::shared_ptr<ResearchFetcher> fetcher_;  // lives as long as the engine; guards itself
};

// The state boot builds when research is on: the built-in seeds and those of "seeds.toml".
std::shared_ptr<const ResearchState> load_research_state();

// An unbound engine.
std::shared_ptr<ResearchEngine> new_research_engine(FetcherOptions fetcher_options = {});
// An engine bound to `state`.
std::shared_ptr<ResearchEngine> new_research_engine_with(std::shared_ptr<const ResearchState> state,
                                                         FetcherOptions fetcher_options = {});

}  // namespace corvane::research
