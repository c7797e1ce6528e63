#pragma once
// `SearchTarget`: the target of kind search. Operations "fetch", "ground", "research" and
// "code.search" decode their payload and call the research front; the other code operations
// ("code.map", "code.read", "code.clone") only answer whether code research is switched off.
// Fetch calls run one circuit per fetched host; the others run outside the breaker.
//
// One target per engine, immutable after construction and shared by every invocation task;
// the front must be safe from many threads.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "invocation/provenance.h"
#include "research/research_front.h"
#include "invocation/targets/target.h"

namespace corvane::research {

using invocation::targets::InvocationTarget;
using invocation::targets::TargetReadiness;
using invocation::Invocation;
using invocation::InvocationOutcome;
using invocation::Provenance;
using invocation::TargetKind;

class SearchTarget final : public InvocationTarget {
 public:
  explicit SearchTarget(std::shared_ptr<const ResearchFront> front) : front_(std::move(front)) {}

  TargetKind kind() const override { return TargetKind::Search; }
  InvocationOutcome invoke(const Invocation& invocation, std::stop_token stop) const override;
  // Always Ready: an unbound engine still fetches, and the calls that need research state
  // say so themselves.
  TargetReadiness readiness() const override { return TargetReadiness::ready(); }
  // For "fetch" with a string "url": the host of that URL; none otherwise.
  std::optional<std::string> circuit_key(const Invocation& invocation) const override;

 private:
  std::shared_ptr<const ResearchFront> front_;
};

// Code research is on unless CORVANE_CODE_RESEARCH is exactly "0".
bool code_research_enabled();

// Each hit's JSON object with "domain" (the url's host) added when the url has a host.
json::Value hits_to_json(const std::vector<SearchHit>& hits);
// search:<host> per hit host, each host once, in order of first appearance.
std::vector<Provenance> hit_provenance(const std::vector<SearchHit>& hits);

}  // namespace corvane::research
