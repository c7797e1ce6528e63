#pragma once
// How the research operation reaches the research store: the engine's one store is
// `LocalResearchStore` (research/local_research_store.h), which boot installs in one
// process-wide slot (`install_local_research_store`, called from serve/boot/gateway_phase.cpp);
// the interface stays as the test seam research tests fill with a scripted store. Until one is
// installed every lookup misses and nothing is stored, so a research call still answers, only
// without its local memory.
//
// The installed implementation is shared by every search invocation and must be safe from
// many threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "research/search_hit.h"
#include "core/error.h"

namespace corvane::research {

// A fresh stored answer, as the research operation returns it.
struct StoredResearch {
  std::string public_id;
  std::vector<std::string> source_domains;
  std::vector<Citation> citations;
  std::string document;  // empty when the document cannot be read

  bool operator==(const StoredResearch&) const = default;
};

// What a fresh research run leaves behind. Texts arrive as the run produced them; the store
// redacts the session's secrets out of every one of them before anything is written.
struct ResearchToStore {
  std::string query;
  std::string document;
  std::vector<std::string> source_urls;
  std::vector<std::string> source_domains;
  std::string provenance;
  std::vector<Citation> citations;
  std::string fetched_at;  // RFC 3339

  bool operator==(const ResearchToStore&) const = default;
};

class ResearchStoreAccess {
 public:
  virtual ~ResearchStoreAccess() = default;

  // The stored answer for `query` while it is fresh at `now` (RFC 3339) and, when
  // `max_age_seconds` is given, fetched no longer ago than that; none on a miss.
  virtual Result<std::optional<StoredResearch>> lookup_fresh(std::string_view query, std::string_view now,
                                                            std::optional<std::int64_t> max_age_seconds) const = 0;
  // Writes the document, then the record with the vector `embed` gives (called only once the
  // document is written; an empty vector stores none). Returns the record's public id. A
  // failure at any step leaves no record.
  virtual Result<std::string> store(const ResearchToStore& research,
                                    const std::function<std::vector<float>()>& embed) const = 0;
};

// Replaces the installed store (null removes it) and returns the previous one.
std::shared_ptr<const ResearchStoreAccess> install_research_store_access(
    std::shared_ptr<const ResearchStoreAccess> access);
std::shared_ptr<const ResearchStoreAccess> installed_research_store_access();

}  // namespace corvane::research
