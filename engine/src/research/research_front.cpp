/*
 * Holds the plain conversions on either side of a search call: a report becomes ordered JSON,
 * caller values become an invocation, and a failed outcome becomes one error.
 */
#include "research/research_front.h"

namespace corvane::research {

using invocation::TargetKind;
using invocation::TargetRef;
using invocation::denial_line;

json::Ordered research_report_to_json(const ResearchReport& report) {
  json::Ordered out = json::Ordered::object();
  out["query"] = report.query;
  json::Ordered hits = json::Ordered::array();
  for (const SearchHit& hit : report.hits) hits.push_back(search_hit_to_json(hit));
  out["hits"] = std::move(hits);
  out["indexed"] = report.indexed;
  out["crawledSeeds"] = report.crawled_seeds;
  // A missing brief is written as null, so the key is present either way.
  out["brief"] = report.brief ? json::Ordered(*report.brief) : json::Ordered(nullptr);
  return out;
}

Invocation new_research_invocation(const Principal& context, std::string_view thread_id, std::string_view operation,
                                   json::Value payload) {
  Principal principal;
  // Only the run mode comes from `context`; principal fields not set here keep their defaults.
  principal.thread_id = std::string(thread_id);
  principal.agent_ref = "cli";
  principal.run_mode = context.run_mode;
  return Invocation::create(std::move(principal), TargetKind::Search, TargetRef{"research", std::string(operation)},
                            std::move(payload));
}

EngineError search_failure_text(const InvocationOutcome& outcome) {
  if (outcome.denial) return EngineError::internal(denial_line(*outcome.denial));
  // A denial has already returned, so its text wins over the detail; a "detail" that is not a
  // string falls through to the fixed message.
  if (outcome.detail.is_object()) {
    auto detail = outcome.detail.find("detail");
    if (detail != outcome.detail.end() && detail->is_string()) return EngineError::ai(detail->get<std::string>());
  }
  return EngineError::ai("search invocation failed");
}

}  // namespace corvane::research
