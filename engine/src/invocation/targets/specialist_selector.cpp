#include "invocation/targets/specialist_selector.h"

namespace corvane::invocation::targets {

runtime::ProcessSlot<SpecialistSelector>& specialist_selector_slot() {
  static runtime::ProcessSlot<SpecialistSelector> slot;
  return slot;
}

}  // namespace corvane::invocation::targets
