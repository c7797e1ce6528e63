/*
 * Holds the installed store in one process-wide slot, which installing swaps and the getter reads.
 */
#include "research/research_store_access.h"

#include "core/process_slot.h"

namespace corvane::research {
namespace {

// Built on first use, so the slot is ready even for a caller running during static initialisation.
ProcessSlot<const ResearchStoreAccess>& store_slot() {
  static ProcessSlot<const ResearchStoreAccess> slot;
  return slot;
}

}  // namespace

std::shared_ptr<const ResearchStoreAccess> install_research_store_access(
    std::shared_ptr<const ResearchStoreAccess> access) {
  return store_slot().install(std::move(access));
}

std::shared_ptr<const ResearchStoreAccess> installed_research_store_access() { return store_slot().get(); }

}  // namespace corvane::research
