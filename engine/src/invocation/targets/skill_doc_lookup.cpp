/*
 * Keeps the one process-wide slot in a function-local static, constructed on first call.
 */
#include "invocation/targets/skill_doc_lookup.h"

namespace corvane::invocation::targets {

ProcessSlot<const SkillDocLookup>& skill_doc_lookup_slot() {
  static ProcessSlot<const SkillDocLookup> slot;
  return slot;
}

}  // namespace corvane::invocation::targets
