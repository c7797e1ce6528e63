#pragma once
// The local index query: a research query answered from the web index alone, with no network:
// the query is embedded, the index's chunks of that dimension ranked by cosine similarity, and
// at most k hits returned, one per page. Synchronous (it blocks while the query is embedded).
// Any number may run at once: each embeds on its own, and then they read the index one at a
// time through one connection the process keeps open, whose embeddings stay in memory between
// queries while the index is unchanged (by this process or any other).

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "research/search_hit.h"
#include "research/web_index.h"

namespace corvane::research {

struct ResearchState;

// At most k hits, best first. A blank query or an index without pages (or one that does not
// open) gives none without embedding. 3 × k candidates are read (saturating), so fewer than k
// hits come back when the best chunks crowd onto few pages. Failures of the embedding and of
// the index after the check are returned. The state is not consulted.
Result<std::vector<research::SearchHit>> query_web_index(const ResearchState& state, std::string_view query,
                                                                    std::uint64_t k);

// Whether the web index opens and holds at least one page. The answer is kept while the
// index's files are unchanged.
bool web_index_has_docs();

// The candidates (best first) as hits, each page's first candidate only, stopping at k.
std::vector<research::SearchHit> keep_best_hit_per_url(std::vector<WebCandidate> candidates,
                                                                  std::uint64_t k);

}  // namespace corvane::research
