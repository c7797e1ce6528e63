#pragma once
// Research synthesis: a short brief written by a model from the hits of a research run. The
// hits go to the model as numbered sources it must cite as [n]; the call runs through the
// invocation gateway on the Internal route "summarization", carrying one resource per source
// host and the sources' excerpts as its "referenceContext". A failed call gives no brief and a
// warning; synthesis never fails its caller. Safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/gateway/model_front.h"
#include "research/search_hit.h"

namespace corvane::research {

// What a research run needs to have a model write its brief. A null gateway means the
// process-wide one at the time of the call: boot binds research before it builds the gateway
// that the research engine itself is a target of, then installs that gateway process-wide.
struct SynthesisBinding {
  invocation::gateway::ModelFrontContext front;
};

// The system text of the call: what the model may use and how it cites.
extern const std::string_view kSynthesisSystemText;

// The model call of a brief, built but not run: route Internal "summarization", kind summarize,
// description "internal", thread label "web-research", one "search:{host}" resource per
// distinct source host (the default "user" one when no hit has a host), and the payload's
// "referenceContext": the first 700 characters of each hit's text, in order.
invocation::Invocation build_synthesis_invocation(const SynthesisBinding& binding, std::string_view query,
                                                  const std::vector<research::SearchHit>& hits);

// The brief for `hits` (not empty), or none: for a reply that is blank (silently) or a failed
// call (warning "research synthesis failed: {error display}").
std::optional<std::string> synthesize_brief(const SynthesisBinding& binding, std::string_view query,
                                            const std::vector<research::SearchHit>& hits);

}  // namespace corvane::research
