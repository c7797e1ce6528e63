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

namespace corvane::research {

// What research runs on: the research seeds loaded at boot. The web-research work fills it;
// today it carries nothing, and a bound engine differs from an unbound one only in answering.
struct ResearchState {};

// The operations of web research. Until web research is built each fails with an Internal
// error saying so; none ever answers an empty success.
Result<std::vector<invocation::targets::SearchHit>> query_web_index(const ResearchState& state, std::string_view query,
                                                                    std::uint64_t k);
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

// The research seed set boot loads when research is on: empty until web research is built.
std::shared_ptr<const ResearchState> load_research_seeds();

// An unbound engine.
std::shared_ptr<ResearchEngine> new_research_engine();
// An engine bound to `state`.
std::shared_ptr<ResearchEngine> new_research_engine_with(std::shared_ptr<const ResearchState> state);

}  // namespace corvane::research
