#pragma once
// The research store as the research operation and the research-store workers use it: a
// fresh lookup that reads the record's document too, and the storing sequence of a research
// result (redact, write the document, then the record). Boot installs one
// `LocalResearchStore` as the process-wide `ResearchStoreAccess`.
//
// Holds no state: each call opens its own connection. Safe from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "research/research_store_access.h"

namespace corvane::research {

class LocalResearchStore final : public research::ResearchStoreAccess {
 public:
  Result<std::optional<research::StoredResearch>> lookup_fresh(
      std::string_view query, std::string_view now, std::optional<std::int64_t> max_age_seconds) const override;
  Result<std::string> store(const research::ResearchToStore& research,
                            const std::function<std::vector<float>()>& embed) const override;
};

// Installs a `LocalResearchStore` in the process-wide slot.
void install_local_research_store();

}  // namespace corvane::research
