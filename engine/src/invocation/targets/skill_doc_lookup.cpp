#include "invocation/targets/skill_doc_lookup.h"

namespace corvane::invocation::targets {

runtime::ProcessSlot<const SkillDocLookup>& skill_doc_lookup_slot() {
  static runtime::ProcessSlot<const SkillDocLookup> slot;
  return slot;
}

}  // namespace corvane::invocation::targets
