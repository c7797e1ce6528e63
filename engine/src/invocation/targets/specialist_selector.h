#pragma once
// The seam through which the sub-agent target reaches the specialist selector. Specialists,
// their catalogue, the task signals and the scoring live with the pipelines (a higher tier);
// boot installs their selector in `specialist_selector_slot()`. Until one is installed, or
// while its catalogue is not built, the target answers the built-in generic specialist as a
// fallback, exactly what the selector answers over an empty catalogue.
//
// Implementations are shared by every sub-agent invocation and must be safe to call from
// many threads at once.

#include <map>
#include <span>
#include <string>

#include "invocation/targets/subagent_request.h"
#include "core/process_slot.h"

namespace corvane::invocation::targets {

// Operation class → the least score a specialist of that class must reach.
using MinimumScores = std::map<std::string, float, std::less<>>;

class SpecialistSelector {
 public:
  virtual ~SpecialistSelector() = default;

  // Whether the catalogue this selector scores has been built.
  virtual bool catalogue_built() const = 0;
  // Derives the task's signals from `request`, scores the catalogue with them and
  // `query_vector` (empty when the task could not be embedded) and answers the choice; never
  // fails (a generic specialist, marked as a fallback, when nothing reaches its minimum).
  virtual Selection select_specialist(const SubAgentRequest& request, std::span<const float> query_vector,
                                      const MinimumScores& minimum_scores) const = 0;
};

// The process-wide selector over the process-wide specialist catalogue.
ProcessSlot<SpecialistSelector>& specialist_selector_slot();

}  // namespace corvane::invocation::targets
