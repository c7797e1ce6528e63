#include "research/web_index_query.h"

#include <limits>
#include <set>

#include "core/unicode_text.h"
#include "invocation/gateway/embed_text.h"
#include "platform/file_stamp.h"

namespace corvane::research {

using research::SearchHit;

bool web_index_has_docs() {
  // Every turn's grounding asks; opening the index (its schema, its log files) costs more than
  // the rest of the question, and pages are added rarely. So the answer is kept while the
  // index's files (the database and its write-ahead log) are unchanged; a changed or new file
  // opens and counts again.
  static auto* counted = new platform::StampedFileCache<bool>();  // never destroyed, as the index
  const std::filesystem::path database = web_dir() / "web.db";
  const std::filesystem::path files[] = {database, std::filesystem::path(database.native() + "-wal")};
  return *counted->get(files, [] {
    auto index = open_web_index();
    return index && count_web_docs(*index) > 0;
  });
}

Result<std::vector<SearchHit>> query_web_index(const ResearchState&, std::string_view query, std::uint64_t k) {
  if (trim_unicode(query).empty() || !web_index_has_docs()) return std::vector<SearchHit>{};
  auto embedding = invocation::gateway::embed_text(query);
  if (!embedding) return fail(embedding.error());
  auto index = open_web_index();
  if (!index) return fail(index.error());
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t limit = k > kMax / 3 ? kMax : k * 3;
  auto candidates = read_web_candidates(*index, *embedding, limit);
  if (!candidates) return fail(candidates.error());
  return keep_best_hit_per_url(std::move(*candidates), k);
}

std::vector<SearchHit> keep_best_hit_per_url(std::vector<WebCandidate> candidates, std::uint64_t k) {
  std::vector<SearchHit> hits;
  std::set<std::string, std::less<>> seen;
  for (WebCandidate& candidate : candidates) {
    if (hits.size() >= k) break;
    if (!seen.insert(candidate.url).second) continue;
    hits.push_back(SearchHit{std::move(candidate.url), std::move(candidate.title), std::move(candidate.source),
                             std::move(candidate.text), candidate.score, std::move(candidate.fetched_at)});
  }
  return hits;
}

}  // namespace corvane::research
