#pragma once
// The search target's "research" operation, local first: fresh research stored for the same
// normalised query answers at once; otherwise the research front runs the research and the
// answer is stored (a markdown document and a record with an embedding) unless the process
// runs incognito (CORVANE_INCOGNITO exactly "1"). Storing never decides the answer: a store
// that cannot be reached, read or written leaves the fresh answer unchanged.
//
// Holds no state; any number of calls may run at once.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "invocation/outcome.h"
#include "research/research_front.h"
#include "research/search_payload.h"

namespace corvane::research {

using invocation::InvocationOutcome;

// The embedding of a stored research: 1024 dimensions, from the local daemon only.
inline constexpr std::uint64_t kResearchEmbeddingDim = 1024;

InvocationOutcome run_research_operation(const std::shared_ptr<const ResearchFront>& front,
                                         const ResearchPayload& payload, std::stop_token stop = {});

// "# Research: {query}\n\n", the trimmed brief and a blank line when it is not blank,
// "## Sources\n\n" and one line "{n}. [{title or url}]({url}) — fetched {fetchedAt}" per hit.
std::string render_research_document(std::string_view query, const ResearchReport& report);

}  // namespace corvane::research
