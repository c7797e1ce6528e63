#include "research/web_index_query.h"

#include <limits>
#include <mutex>
#include <optional>
#include <set>

#include "core/unicode_text.h"
#include "invocation/gateway/embed_text.h"
#include "platform/file_stamp.h"

namespace corvane::research {
namespace {

using research::SearchHit;

// The process's connection for reads of the index, kept open between queries: the embeddings
// it holds in memory score the next query while the database is unchanged, instead of a new
// connection scanning every chunk again. One read holds it at a time (a connection belongs to
// one thread at a time). It is opened again when the web directory moves or "web.db" is not the
// file it opened as it was then (replaced, removed, rewritten or set aside as damaged: what
// other connections commit goes to the write-ahead log, which the connection itself follows),
// and dropped after a failed read, so the next read starts from a fresh open.
class KeptWebIndex {
 public:
  template <typename T, typename Read>
  Result<T> read(Read&& read) {
    std::lock_guard lock(mutex_);
    const std::filesystem::path database = web_dir() / "web.db";
    std::optional<platform::FileStamp> stamp = platform::file_stamp(database);
    if (index_ && (database != database_ || !stamp || stamp != stamp_)) index_.reset();
    if (!index_) {
      auto opened = open_web_index();
      if (!opened) return fail(opened.error());
      index_.emplace(std::move(*opened));
      database_ = database;
      // Taken before the open when the file was there, so a replacement in between opens again.
      stamp_ = stamp ? stamp : platform::file_stamp(database);
    }
    Result<T> result = read(*index_);
    if (!result) index_.reset();
    return result;
  }

 private:
  std::mutex mutex_;
  std::filesystem::path database_;            // guarded by mutex_
  std::optional<platform::FileStamp> stamp_;  // guarded by mutex_
  std::optional<WebIndex> index_;             // guarded by mutex_
};

KeptWebIndex& kept_web_index() {
  static auto* kept = new KeptWebIndex();  // never destroyed: queries may run while the process exits
  return *kept;
}

}  // namespace

bool web_index_has_docs() {
  // Every turn's grounding asks, and pages are added rarely, so the answer is kept while the
  // index's files (the database and its write-ahead log) are unchanged; a changed or new file
  // counts again.
  static auto* counted = new platform::StampedFileCache<bool>();  // never destroyed, as the index
  const std::filesystem::path database = web_dir() / "web.db";
  const std::filesystem::path files[] = {database, std::filesystem::path(database.native() + "-wal")};
  return *counted->get(files, [] {
    auto count = kept_web_index().read<std::int64_t>([](WebIndex& index) -> Result<std::int64_t> {
      return count_web_docs(index);
    });
    return count && *count > 0;
  });
}

Result<std::vector<SearchHit>> query_web_index(const ResearchState&, std::string_view query, std::uint64_t k) {
  if (trim_unicode(query).empty() || !web_index_has_docs()) return std::vector<SearchHit>{};
  auto embedding = invocation::gateway::embed_text(query);
  if (!embedding) return fail(embedding.error());
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t limit = k > kMax / 3 ? kMax : k * 3;
  auto candidates = kept_web_index().read<std::vector<WebCandidate>>(
      [&](WebIndex& index) { return read_web_candidates(index, *embedding, limit); });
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
