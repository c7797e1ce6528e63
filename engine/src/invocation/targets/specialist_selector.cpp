/*
 * Gives callers one shared slot, a function-local static whose first construction is thread-safe.
 */
#include "invocation/targets/specialist_selector.h"

namespace corvane::invocation::targets {

ProcessSlot<SpecialistSelector>& specialist_selector_slot() {
  static ProcessSlot<SpecialistSelector> slot;
  return slot;
}

}  // namespace corvane::invocation::targets
