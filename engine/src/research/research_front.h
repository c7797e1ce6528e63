#pragma once
// The research front: how the search target reaches the process-wide research engine (the
// `ResearchFront` interface, whose one implementation is `ResearchEngine`
// (research/research_engine.h), handed to the target at boot; the interface stays as the test
// seam tests/support/scripted_research.h fills), and how callers build a search invocation and
// read a failed one.
//
// Implementations are shared by every search invocation and must be safe from many threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/invocation.h"
#include "research/search_hit.h"
#include "core/error.h"
#include "core/json.h"

namespace corvane::research {

using invocation::Invocation;
using invocation::InvocationOutcome;
using invocation::Principal;

// Limits of a research run; each field has its own default.
struct EngineOpts {
  std::uint64_t max_seeds = 1;
  std::uint64_t max_pages = 6;
  std::uint64_t top_k = 6;
  float min_score = 0.5f;
  // Largest age in days of stored research that may answer; 0 or less: no age limit.
  std::int64_t freshness_days = 14;
  bool synthesize = false;

  bool operator==(const EngineOpts&) const = default;
};

struct FetchedPage {
  std::string final_url;  // after redirects
  std::string content_type;
  std::string body;
  std::uint16_t status = 0;

  bool operator==(const FetchedPage&) const = default;
};

struct ResearchReport {
  std::string query;
  std::vector<SearchHit> hits;  // best first
  std::uint64_t indexed = 0;
  std::uint64_t crawled_seeds = 0;
  std::optional<std::string> brief;

  bool operator==(const ResearchReport&) const = default;
};

// {"query", "hits", "indexed", "crawledSeeds", "brief"} with the hits in their own JSON form.
json::Ordered research_report_to_json(const ResearchReport& report);

class ResearchFront {
 public:
  virtual ~ResearchFront() = default;

  virtual Result<std::vector<SearchHit>> ground(std::string_view query, std::uint64_t k) const = 0;
  virtual Result<ResearchReport> research(std::string_view query, const EngineOpts& opts) const = 0;
  virtual Result<FetchedPage> fetch(std::string_view url) const = 0;
  virtual Result<std::vector<SearchHit>> code_search(std::string_view query, std::uint64_t k) const = 0;
};

// The error of every operation but fetch on an engine without research state.
inline constexpr std::string_view kResearchEngineNotBound = "research engine not bound";

// A search invocation for `operation` on target "research": thread `thread_id`, agent "cli",
// the run mode copied from `context`, the payload unchanged.
Invocation new_research_invocation(const Principal& context, std::string_view thread_id, std::string_view operation,
                                   json::Value payload);

// The error for a search outcome that did not succeed: Internal "{policy}: {reason} —
// {guidance}" for a denial; else Ai with the detail's "detail" string; else Ai "search
// invocation failed".
EngineError search_failure_text(const InvocationOutcome& outcome);

}  // namespace corvane::research
